#pragma once
// A vector parameter (glm::ivec2 and kin) with one range for every
// component. When clamping is on, the setter raises each component to the
// minimum and then lowers it to the maximum; it always stores the result and
// signals when any component changed. Presets and data files refuse a float
// vector, minimum or maximum that is not finite. Main thread only.

#include "platform/parameter/parameter.h"
#include "module/framework/errorstate.h"
#include "module/framework/signalslot.h"

#include <glm/glm.hpp>

#include <cmath>
#include <limits>
#include <type_traits>

namespace skev
{
	template<typename T>
	class ParameterVec : public Parameter
	{
		RTTR_ENABLE(Parameter)
	public:
		using ComponentType = typename T::value_type;

		// Clamps (when clamping is on), stores, signals on change.
		void setValue(const T& value);

		// The other parameter's value through the setter.
		void setValue(const Parameter& value) override;

		// Refuses components or bounds that are not finite.
		bool checkValue(utility::ErrorState& errorState) const override;

		// Data files are held to the same rule as presets.
		bool init(utility::ErrorState& errorState) override { return checkValue(errorState); }

		T mValue = T(0);													///< Property: "Value"
		bool mClamp = false;												///< Property: "Clamp"
		ComponentType mMinimum = std::numeric_limits<ComponentType>::lowest();	///< Property: "Minimum"
		ComponentType mMaximum = std::numeric_limits<ComponentType>::max();		///< Property: "Maximum"
		Signal<T> valueChanged;												///< raised with the new value when it changed
	};

	using ParameterIVec2 = ParameterVec<glm::ivec2>;


	template<typename T>
	void ParameterVec<T>::setValue(const T& value)
	{
		T result = value;
		if (mClamp)
		{
			for (typename T::length_type i = 0; i < result.length(); ++i)
			{
				if (result[i] < mMinimum)
					result[i] = mMinimum;
				if (result[i] > mMaximum)
					result[i] = mMaximum;
			}
		}
		const T previous = mValue;
		mValue = result;
		if (result != previous)
			valueChanged.trigger(result);
	}


	template<typename T>
	void ParameterVec<T>::setValue(const Parameter& value)
	{
		if (value.get_type().is_derived_from(rttr::type::get<ParameterVec<T>>()))
			setValue(static_cast<const ParameterVec<T>&>(value).mValue);
	}


	template<typename T>
	bool ParameterVec<T>::checkValue(utility::ErrorState& errorState) const
	{
		if constexpr (std::is_floating_point<ComponentType>::value)
		{
			bool finite = std::isfinite(mMinimum) && std::isfinite(mMaximum);
			for (typename T::length_type i = 0; i < mValue.length(); ++i)
				finite = finite && std::isfinite(mValue[i]);
			return errorState.check(finite, "parameter '%s': the value and its range must be finite numbers", mID.c_str());
		}
		return true;
	}
}
