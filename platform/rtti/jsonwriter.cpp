#include "jsonwriter.h"

#include <framework/errorstate.h>

namespace skev::rtti
{
	JSONWriter::JSONWriter() = default;
	JSONWriter::~JSONWriter() = default;

	std::string JSONWriter::GetJSON() const
	{
		return mJSON;
	}

	bool serializeObjects(const std::vector<Object*>&, JSONWriter&, utility::ErrorState& errorState)
	{
		errorState.addError("writing data files is not available yet");
		return false;
	}

	bool serializeObject(Object& object, JSONWriter& writer, utility::ErrorState& errorState)
	{
		return serializeObjects({ &object }, writer, errorState);
	}
}
