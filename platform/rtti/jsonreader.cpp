#include "jsonreader.h"

#include <framework/errorstate.h>

namespace skev::rtti
{
	bool deserializeJSON(const std::string&, const std::string& source, EPropertyValidationMode, const Factory&,
						 DeserializeResult&, utility::ErrorState& errorState, const ExternalObjectResolver&)
	{
		errorState.addError("%s: reading data files is not available yet", source.c_str());
		return false;
	}

	bool readJSONFile(const std::string& path, EPropertyValidationMode mode, const Factory& factory,
					  DeserializeResult& result, utility::ErrorState& errorState, const ExternalObjectResolver& external)
	{
		return deserializeJSON("", path, mode, factory, result, errorState, external);
	}

	std::unique_ptr<Object> getObjectFromJSONFile(const std::string& path, EPropertyValidationMode mode,
												  const Factory& factory, utility::ErrorState& errorState)
	{
		DeserializeResult result;
		if (!readJSONFile(path, mode, factory, result, errorState))
			return nullptr;
		return nullptr;
	}
}
