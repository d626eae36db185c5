#pragma once
// Materials of the render layer's one fixed way of drawing: a mesh filled
// with a texture, tinted by a colour. A material declares its named sampler
// inputs ("Samplers"); the first declared sampler is the one the surface is
// drawn with. A mesh gets a material instance, which can bind other textures
// to the declared samplers without touching the material.
// Main thread only.

#include "platform/core/resource.h"
#include "platform/render/texture2d.h"
#include "module/framework/color.h"
#include "module/framework/objectptr.h"

#include <memory>
#include <string>
#include <vector>

namespace skev
{
	// A named sampler input.
	class Sampler : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		std::string mName;		///< Property: "Name", the input's name, e.g. "colorTexture"
	};

	class Sampler2D : public Sampler
	{
		RTTR_ENABLE(Sampler)
	public:
		rtti::ObjectPtr<Texture2D> mTexture;	///< Property: "Texture", may be empty
	};

	class Material : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// Sampler names must be present and unique.
		bool init(utility::ErrorState& errorState) override;

		// The declared sampler named `name`, or null.
		Sampler* findSampler(const std::string& name) const;

		std::vector<rtti::ObjectPtr<Sampler>> mSamplers;			///< Property: "Samplers"
		RGBAColorFloat mColor = { 1.0f, 1.0f, 1.0f, 1.0f };		///< Property: "Color", multiplies the texture
	};

	// One sampler input of a material instance.
	class SamplerInstance
	{
		RTTR_ENABLE()
	public:
		explicit SamplerInstance(const Sampler& declaration) : mDeclaration(&declaration) {}
		virtual ~SamplerInstance() = default;

		const std::string& getName() const { return mDeclaration->mName; }

	private:
		const Sampler* mDeclaration;
	};

	class Sampler2DInstance : public SamplerInstance
	{
		RTTR_ENABLE(SamplerInstance)
	public:
		Sampler2DInstance(const Sampler2D& declaration, Texture2D* texture) : SamplerInstance(declaration), mTexture(texture) {}

		void setTexture(Texture2D& texture) { mTexture = &texture; }
		Texture2D* getTexture() const { return mTexture; }

	private:
		Texture2D* mTexture;
	};

	class BaseMaterialInstance
	{
	public:
		virtual ~BaseMaterialInstance() = default;


		// The instance's sampler `name`, made on first request from
		// `samplerResource` (its texture, when it is a Sampler2D with one) or else
		// from the material's declaration. Null when the material declares no
		// sampler of that name.
		SamplerInstance* getOrCreateSamplerInternal(const std::string& name, const Sampler* samplerResource);

		// The instance's sampler `name` as T, made on first request; null when absent or of another kind.
		template<typename T>
		T* getOrCreateSampler(const std::string& name)
		{
			SamplerInstance* sampler = getOrCreateSamplerInternal(name, nullptr);
			if (sampler == nullptr || !sampler->get_type().is_derived_from<T>())
				return nullptr;
			return static_cast<T*>(sampler);
		}

		// The texture the surface is drawn with: the first declared sampler's, or null.
		Texture2D* getSurfaceTexture();

		const RGBAColorFloat& getColor() const { return mColor; }

	protected:
		Material* mMaterial = nullptr;
		RGBAColorFloat mColor;
		std::vector<std::unique_ptr<SamplerInstance>> mSamplers;
	};

	class MaterialInstance : public BaseMaterialInstance
	{
	public:
		// Takes the material and binds the instance's own samplers; each must
		// name a sampler input of the material and be of its kind.
		bool init(Material& material, const std::vector<rtti::ObjectPtr<Sampler>>& samplers, utility::ErrorState& errorState);
	};
}
