/*
 * Implements materials and their per-instance samplers. Material::init requires every declared
 * sampler to have a unique, non-empty name, which findSampler relies on to return the one match.
 * MaterialInstance::init must come first, since it sets mMaterial; it checks each bound sampler
 * against the declaration of that name, and the binding may replace its texture. Samplers that are
 * not bound are made on demand by getOrCreateSamplerInternal from the declaration alone and cached
 * in mSamplers.
 */
#include "platform/render/material.h"

#include "module/framework/errorstate.h"

#include <unordered_set>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::Sampler, "skev::Sampler")
		.property("Name", &skev::Sampler::mName)(flags(EPropertyMetaData::Required));
	SKEV_CLASS(skev::Sampler2D, "skev::Sampler2D")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Texture", &skev::Sampler2D::mTexture)(flags(EPropertyMetaData::Default));
	SKEV_CLASS(skev::Material, "skev::Material")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Samplers", &skev::Material::mSamplers)(flags(EPropertyMetaData::Embedded))
		.property("Color", &skev::Material::mColor)(flags(EPropertyMetaData::Default));
	SKEV_CLASS(skev::SamplerInstance, "skev::SamplerInstance");
	SKEV_CLASS(skev::Sampler2DInstance, "skev::Sampler2DInstance");
}

namespace skev
{
	// --- Material ---

	bool Material::init(utility::ErrorState& errorState)
	{
		std::unordered_set<std::string> names;
		for (const rtti::ObjectPtr<Sampler>& sampler : mSamplers)
		{
			if (!errorState.check(!sampler->mName.empty(), "Material '%s': sampler '%s' has no name", mID.c_str(), sampler->mID.c_str()))
				return false;
			// insert reports false on a name already seen: samplers named "a", "b", "a" fail at
			// the third.
			if (!errorState.check(names.insert(sampler->mName).second, "Material '%s': two samplers named '%s'", mID.c_str(), sampler->mName.c_str()))
				return false;
		}
		return true;
	}


	Sampler* Material::findSampler(const std::string& name) const
	{
		for (const rtti::ObjectPtr<Sampler>& sampler : mSamplers)
			if (sampler->mName == name)
				return sampler.get();
		return nullptr;
	}


	// --- Material instance ---

	SamplerInstance* BaseMaterialInstance::getOrCreateSamplerInternal(const std::string& name, const Sampler* samplerResource)
	{
		// An existing instance wins, so a samplerResource given later for the same name is
		// ignored.
		for (const std::unique_ptr<SamplerInstance>& sampler : mSamplers)
			if (sampler->getName() == name)
				return sampler.get();
		if (mMaterial == nullptr)
			return nullptr;
		const Sampler* declaration = mMaterial->findSampler(name);
		// Only names declared as Sampler2D get an instance; unknown names and other kinds give
		// null and cache nothing.
		if (declaration == nullptr || !declaration->get_type().is_derived_from<Sampler2D>())
			return nullptr;

		const auto& declared = static_cast<const Sampler2D&>(*declaration);
		Texture2D* texture = declared.mTexture.get();
		// The given sampler's texture overrides the declared one only when it is set; a null one
		// keeps the declared texture.
		if (samplerResource != nullptr && samplerResource->get_type().is_derived_from<Sampler2D>())
		{
			const auto& given = static_cast<const Sampler2D&>(*samplerResource);
			if (given.mTexture != nullptr)
				texture = given.mTexture.get();
		}
		mSamplers.emplace_back(std::make_unique<Sampler2DInstance>(declared, texture));
		return mSamplers.back().get();
	}


	Texture2D* BaseMaterialInstance::getSurfaceTexture()
	{
		if (mMaterial == nullptr || mMaterial->mSamplers.empty())
			return nullptr;
		// The first declared sampler stands for the surface; it may come from a binding or be
		// created here with the declared texture.
		SamplerInstance* sampler = getOrCreateSamplerInternal(mMaterial->mSamplers.front()->mName, nullptr);
		if (sampler == nullptr || !sampler->get_type().is_derived_from<Sampler2DInstance>())
			return nullptr;
		return static_cast<Sampler2DInstance*>(sampler)->getTexture();
	}


	bool MaterialInstance::init(Material& material, const std::vector<rtti::ObjectPtr<Sampler>>& samplers, utility::ErrorState& errorState)
	{
		mMaterial = &material;
		mColor = material.mColor;
		// Clearing first lets init run again and rebind from scratch; the duplicate check below
		// sees only this call's bindings.
		mSamplers.clear();
		for (const rtti::ObjectPtr<Sampler>& sampler : samplers)
		{
			const Sampler* declaration = material.findSampler(sampler->mName);
			if (!errorState.check(declaration != nullptr, "Sampler '%s' is not an input of material '%s'", sampler->mName.c_str(), material.mID.c_str()))
				return false;
			// The bound sampler must be of the declared kind or derived from it.
			if (!errorState.check(sampler->get_type().is_derived_from(declaration->get_type()), "Sampler '%s' is of another kind than input '%s' of material '%s'",
								  sampler->mID.c_str(), sampler->mName.c_str(), material.mID.c_str()))
				return false;
			for (const std::unique_ptr<SamplerInstance>& existing : mSamplers)
				if (!errorState.check(existing->getName() != sampler->mName, "Sampler '%s' is bound twice", sampler->mName.c_str()))
					return false;
			getOrCreateSamplerInternal(sampler->mName, sampler.get());
		}
		return true;
	}
}
