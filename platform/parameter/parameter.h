#pragma once
// Parameters: resources that hold one typed value the user may change, saved
// to and restored from presets by their identifiers (parameterservice.h).
//
// Every parameter can take another parameter's value (setValue with a
// parameter of its own type) and can tell whether the value it holds may be
// applied at all (checkValue): a preset is checked whole before any of its
// values is applied, so a preset that fails leaves every parameter as it was.
// Setting a value raises the parameter's change signal, synchronously, only
// when the value changed. Main thread only.

#include "platform/core/resource.h"

namespace skev
{
	namespace utility { class ErrorState; }

	class Parameter : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// Takes the other parameter's value as this parameter's own setter would.
		// A parameter of another type is a caller error and is ignored.
		virtual void setValue(const Parameter& value) = 0;

		// Whether the held value may be applied; false with a message naming the
		// parameter when not (a number that is not finite, a value the enum does
		// not name). The default accepts every value.
		virtual bool checkValue(utility::ErrorState& errorState) const;
	};


	// The untyped face of an enum parameter: its value as an integer and the
	// reflected enum type, whose value names list the choices.
	class ParameterEnumBase : public Parameter
	{
		RTTR_ENABLE(Parameter)
	public:
		explicit ParameterEnumBase(const rttr::type& enumType) : mEnumType(enumType) {}

		// The reflected enum type.
		const rttr::type& getEnumType() const { return mEnumType; }

		// The value as an integer, without sign extension.
		virtual int getValue() const = 0;

		// Stores the integer as the enum's value; signals when it changed.
		virtual void setValue(int value) = 0;
		using Parameter::setValue;

	private:
		rttr::type mEnumType;
	};
}
