#pragma once
// Writer of the framework's data-file format (see jsonreader.h): reading,
// writing and reading again gives equal objects. Every registered property
// is written; linked objects that are not in the list are written too
// (inline when the link is flagged Embedded, else as further objects), so
// the result always reads back on its own.

#include "platform/rtti/object.h"

#include <memory>
#include <string>
#include <vector>

namespace skev::utility { class ErrorState; }

namespace skev::rtti
{
	class JSONWriter
	{
	public:
		JSONWriter();
		~JSONWriter();

		// The JSON text written so far (complete after a serialize call).
		std::string GetJSON() const;

	private:
		friend bool serializeObjects(const std::vector<Object*>&, JSONWriter&, utility::ErrorState&);
		std::string mJSON;
	};

	// Writes the objects (and what they link to) as one data file.
	bool serializeObjects(const std::vector<Object*>& objects, JSONWriter& writer, utility::ErrorState& errorState);

	// Writes one object (and what it links to).
	bool serializeObject(Object& object, JSONWriter& writer, utility::ErrorState& errorState);
}
