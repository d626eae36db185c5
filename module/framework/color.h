#pragma once
// Colour values: four channels red, green, blue, alpha held in the colour
// itself, as 8-bit values (0 to 255) or floats (0.0 to 1.0). BaseColor lets
// code that does not know the channel type read, write and convert any
// colour through its value type and channel addresses.
// Registered for reflection as "skev::RGBAColor8" and "skev::RGBAColorFloat"
// with the properties "Red", "Green", "Blue" and "Alpha".

#include <rttr/type>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace skev
{
	enum class EColorChannel : int
	{
		Red = 0,
		Green = 1,
		Blue = 2,
		Alpha = 3
	};


	class BaseColor
	{
		RTTR_ENABLE()
	public:
		virtual ~BaseColor() = default;

		// The reflected type of one channel value ("unsigned char" or "float").
		virtual rttr::type getValueType() const = 0;

		// Whether the channels refer to values held elsewhere.
		virtual bool isPointer() const = 0;

		// Address of a channel's value, 0 red to 3 alpha; no bounds test.
		virtual const void* getData(int channel) const = 0;
		virtual void* getData(int channel) = 0;

		int getNumberOfChannels() const { return mChannels; }
		int getValueSize() const { return mValueSize; }

		// Converts the channels that both colours have from the source's value
		// type to the target's: 8-bit values map 0..255 to 0.0..1.0, floats are
		// clamped to 0.0..1.0 and rounded to the nearest 8-bit value, float to
		// float is copied. Channels the source lacks keep their value in the
		// target; value types other than these two are left alone.
		static void convertColor(const BaseColor& source, BaseColor& target);

		// Converts this colour into the target.
		void convert(BaseColor& target) const { convertColor(*this, target); }

		// This colour as another colour type.
		template <typename ColorType>
		ColorType convert() const
		{
			ColorType target;
			convertColor(*this, target);
			return target;
		}

	protected:
		BaseColor(int channels, int valueSize) : mChannels(channels), mValueSize(valueSize) {}
		BaseColor(const BaseColor&) = default;
		BaseColor& operator=(const BaseColor&) = default;

	private:
		int32_t mChannels;
		int32_t mValueSize;
	};


	template <typename T, int N>
	class Color : public BaseColor
	{
		RTTR_ENABLE(BaseColor)
	public:
		Color() : BaseColor(N, static_cast<int>(sizeof(T))) { mValues.fill(T(0)); }
		explicit Color(const std::array<T, N>& values) : BaseColor(N, static_cast<int>(sizeof(T))), mValues(values) {}

		rttr::type getValueType() const override { return rttr::type::get<T>(); }
		bool isPointer() const override { return false; }
		const void* getData(int channel) const override { return &mValues[static_cast<size_t>(channel)]; }
		void* getData(int channel) override { return &mValues[static_cast<size_t>(channel)]; }

		T getValue(int channel) const { return mValues[static_cast<size_t>(channel)]; }
		void setValue(int channel, T value) { mValues[static_cast<size_t>(channel)] = value; }
		const std::array<T, N>& getValues() const { return mValues; }

		bool operator==(const Color& other) const { return mValues == other.mValues; }
		bool operator!=(const Color& other) const { return mValues != other.mValues; }

	protected:
		std::array<T, N> mValues;
	};


	template <typename T>
	class RGBAColor : public Color<T, 4>
	{
		RTTR_ENABLE(Color<T, 4>)
	public:
		RGBAColor() = default;
		RGBAColor(T red, T green, T blue, T alpha) : Color<T, 4>({ red, green, blue, alpha }) {}

		T getRed() const { return this->mValues[0]; }
		T getGreen() const { return this->mValues[1]; }
		T getBlue() const { return this->mValues[2]; }
		T getAlpha() const { return this->mValues[3]; }
		void setRed(T value) { this->mValues[0] = value; }
		void setGreen(T value) { this->mValues[1] = value; }
		void setBlue(T value) { this->mValues[2] = value; }
		void setAlpha(T value) { this->mValues[3] = value; }
	};

	using RGBAColor8 = RGBAColor<unsigned char>;
	using RGBAColorFloat = RGBAColor<float>;


	// --- Conversion ---

	inline void BaseColor::convertColor(const BaseColor& source, BaseColor& target)
	{
		const rttr::type byteType = rttr::type::get<unsigned char>();
		const rttr::type floatType = rttr::type::get<float>();
		const rttr::type sourceType = source.getValueType();
		const rttr::type targetType = target.getValueType();
		const int count = std::min(source.getNumberOfChannels(), target.getNumberOfChannels());
		for (int i = 0; i < count; ++i)
		{
			float value = 0.0f;
			if (sourceType == byteType)
				value = static_cast<float>(*static_cast<const unsigned char*>(source.getData(i))) / 255.0f;
			else if (sourceType == floatType)
				value = *static_cast<const float*>(source.getData(i));
			else
				return;

			if (targetType == byteType)
			{
				// NaN fails both comparisons and ends up 0.
				const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
				*static_cast<unsigned char*>(target.getData(i)) = static_cast<unsigned char>(std::lround(clamped * 255.0f));
			}
			else if (targetType == floatType)
			{
				*static_cast<float*>(target.getData(i)) = value;
			}
			else
			{
				return;
			}
		}
	}
}
