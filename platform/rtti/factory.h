#pragma once
// Creates reflected objects by type for the loader. A type is made by the
// creator a service registered for it, else by its registered default
// constructor, else by its constructor taking the core (only when the
// factory knows a core). Constructors must yield raw heap objects. An object
// whose construction looks up a service the project lacks is destroyed at
// once and reported.

#include "platform/rtti/object.h"

#include <functional>
#include <memory>
#include <unordered_map>

namespace skev
{
	class Core;
	namespace utility { class ErrorState; }
}

namespace skev::rtti
{
	class Factory
	{
	public:
		using Creator = std::function<Object*()>;

		Factory() = default;
		explicit Factory(Core& core) : mCore(&core) {}

		// Creator for `type` and its exact type only; replaces an earlier one.
		void addObjectCreator(const rttr::type& type, Creator creator);

		// A new object of `type`, or null when it cannot be made.
		std::unique_ptr<Object> create(const rttr::type& type) const;

		// As above; an object that needs a service the project lacks is not
		// kept: null, with a message naming the type and the service.
		std::unique_ptr<Object> create(const rttr::type& type, utility::ErrorState& errorState) const;

		Core* getCore() const { return mCore; }

	private:
		Core* mCore = nullptr;
		std::unordered_map<rttr::type, Creator> mCreators;
	};
}
