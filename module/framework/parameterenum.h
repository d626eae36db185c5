#pragma once
// An enum parameter: a value of the enum T (one byte wide for every enum the
// device uses), its change signal and the enum's reflected type for the
// value names.
//
// setValue(int) keeps the integer's low bits (the width of T's underlying
// type), stores them unchecked and signals only when the stored value
// changed; getValue widens it without sign extension. A preset or data file
// whose value the enum does not name is refused at load (checkValue), so an
// out-of-range choice never reaches the GUI from a file. T must be registered
// with its value names. Main thread only.
//
// Register each instance under its own name with SKEV_REGISTER_PARAMETER_ENUM
// inside RTTR_REGISTRATION (SKEV_MODULE_DESCRIPTION in the unit):
//   SKEV_REGISTER_PARAMETER_ENUM(skev::EInputSource, "skev::EInputSourceParameter")

#include "platform/parameter/parameter.h"
#include "module/framework/errorstate.h"
#include "module/framework/signalslot.h"

#include <type_traits>

namespace skev
{
	template<typename T>
	class ParameterEnum : public ParameterEnumBase
	{
		RTTR_ENABLE(ParameterEnumBase)
		static_assert(std::is_enum<T>::value, "ParameterEnum takes an enum type");
		using Underlying = std::underlying_type_t<T>;

	public:
		ParameterEnum() : ParameterEnumBase(rttr::type::get<T>()) {}

		// Takes the other parameter's value as setValue(int) would; ignores a
		// parameter that is not a ParameterEnum<T>.
		void setValue(const Parameter& value) override;

		// The value widened to int without sign extension.
		int getValue() const override { return static_cast<int>(static_cast<std::make_unsigned_t<Underlying>>(mValue)); }

		// Keeps the low bits, stores, signals when the value changed.
		void setValue(int value) override;

		// Refuses a value the enum does not name.
		bool checkValue(utility::ErrorState& errorState) const override;

		// Data files are held to the same rule as presets.
		bool init(utility::ErrorState& errorState) override { return checkValue(errorState); }

		T mValue = T{};				///< Property: "Value"
		Signal<T> valueChanged;		///< raised with the new value when it changed
	};


	template<typename T>
	void ParameterEnum<T>::setValue(int value)
	{
		const T stored = static_cast<T>(static_cast<Underlying>(value));
		const T previous = mValue;
		mValue = stored;
		if (stored != previous)
			valueChanged.trigger(stored);
	}


	template<typename T>
	void ParameterEnum<T>::setValue(const Parameter& value)
	{
		if (value.get_type().is_derived_from(rttr::type::get<ParameterEnum<T>>()))
			setValue(static_cast<const ParameterEnum<T>&>(value).getValue());
	}


	template<typename T>
	bool ParameterEnum<T>::checkValue(utility::ErrorState& errorState) const
	{
		const rttr::enumeration enumeration = getEnumType().get_enumeration();
		return errorState.check(!enumeration.value_to_name(mValue).empty(), "parameter '%s': %d is not a value of %s",
			mID.c_str(), getValue(), getEnumType().get_name().to_string().c_str());
	}
}

// Registers ParameterEnum<Enum> as `name` with its default constructor and its
// "Value" (flags 0). Use inside RTTR_REGISTRATION.
#define SKEV_REGISTER_PARAMETER_ENUM(Enum, name)															\
	{																										\
		using ParameterType = skev::ParameterEnum<Enum>;													\
		SKEV_CLASS(ParameterType, name)																		\
			.constructor<>()(rttr::policy::ctor::as_raw_ptr)												\
			.property("Value", &ParameterType::mValue)(skev::rtti::flags(skev::rtti::EPropertyMetaData::Default)); \
	}
