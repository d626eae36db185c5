#pragma once
// A number parameter with a range. The setter raises the value to the
// minimum, then lowers it to the maximum (so a minimum above the maximum
// makes every value the maximum), always stores the result and signals when
// it compares unequal to the value held before: -0.0 replacing 0.0 does not
// signal, a NaN passes both bounds, is stored and always signals. Presets and
// data files refuse a value, minimum or maximum that is not finite.
// Main thread only.

#include "platform/parameter/parameter.h"
#include "module/framework/errorstate.h"
#include "module/framework/signalslot.h"

#include <cmath>
#include <type_traits>

namespace skev
{
	template<typename T>
	class ParameterNumeric : public Parameter
	{
		RTTR_ENABLE(Parameter)
	public:
		// Clamps, stores, signals on change.
		void setValue(T value);

		// The other parameter's value through the clamping setter.
		void setValue(const Parameter& value) override;

		// Refuses a value or bound that is not finite.
		bool checkValue(utility::ErrorState& errorState) const override;

		// Data files are held to the same rule as presets.
		bool init(utility::ErrorState& errorState) override { return checkValue(errorState); }

		T mValue = T(0);		///< Property: "Value"
		T mMinimum = T(0);		///< Property: "Minimum"
		T mMaximum = T(1);		///< Property: "Maximum"
		Signal<T> valueChanged;								///< raised with the new value when it changed
	};

	using ParameterFloat = ParameterNumeric<float>;


	template<typename T>
	void ParameterNumeric<T>::setValue(T value)
	{
		if (mMinimum > value)
			value = mMinimum;
		if (value > mMaximum)
			value = mMaximum;
		const T previous = mValue;
		mValue = value;
		if (value != previous)
			valueChanged.trigger(value);
	}


	template<typename T>
	void ParameterNumeric<T>::setValue(const Parameter& value)
	{
		if (value.get_type().is_derived_from(rttr::type::get<ParameterNumeric<T>>()))
			setValue(static_cast<const ParameterNumeric<T>&>(value).mValue);
	}


	template<typename T>
	bool ParameterNumeric<T>::checkValue(utility::ErrorState& errorState) const
	{
		if constexpr (std::is_floating_point<T>::value)
		{
			return errorState.check(std::isfinite(mValue) && std::isfinite(mMinimum) && std::isfinite(mMaximum),
				"parameter '%s': the value and its range must be finite numbers (value %g, minimum %g, maximum %g)",
				mID.c_str(), static_cast<double>(mValue), static_cast<double>(mMinimum), static_cast<double>(mMaximum));
		}
		return true;
	}
}
