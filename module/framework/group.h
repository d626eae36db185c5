#pragma once
// A resource that gathers objects of one type under their identifiers.
// "Members" lists them in data-file order, "Children" nests groups of the
// same member type. findObject searches only the group's own members,
// through a map built by init; the first member with an identifier wins.
// Main thread only.

#include "platform/core/resource.h"
#include "module/framework/objectptr.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace skev
{
	class IGroup : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		IGroup(const rttr::type& memberType) : mMemberType(memberType) {}

		const rttr::type& getMemberType() const { return mMemberType; }
		const std::string& getMembersPropertyName() const { return mMembersPropertyName; }
		const std::string& getChildrenPropertyName() const { return mChildrenPropertyName; }

	private:
		rttr::type mMemberType;
		std::string mMembersPropertyName = "Members";
		std::string mChildrenPropertyName = "Children";
	};

	template<typename T>
	class Group : public IGroup
	{
		RTTR_ENABLE(IGroup)
	public:
		Group() : IGroup(rttr::type::get<T>()) {}

		bool init(utility::ErrorState&) override
		{
			mIDMap.max_load_factor(1.0f);
			mIDMap.reserve(mMembers.size());
			for (const rtti::ObjectPtr<T>& member : mMembers)
				mIDMap.emplace(member->mID, member.get());
			return true;
		}

		// The member with exactly this identifier; empty when none (or before init).
		rtti::ObjectPtr<T> findObject(const std::string& id) const
		{
			auto it = mIDMap.find(id);
			return it == mIDMap.end() ? rtti::ObjectPtr<T>() : rtti::ObjectPtr<T>(it->second);
		}

		std::vector<rtti::ObjectPtr<T>> mMembers;			///< Property: "Members"
		std::vector<rtti::ObjectPtr<Group<T>>> mChildren;	///< Property: "Children"

	private:
		std::unordered_map<std::string, T*> mIDMap;
	};
}

// Registers Group<Member> as `name` with its default constructor, "Members"
// and "Children" (flags 12) and the static methods "description" and
// "moduleDescription". Use inside RTTR_REGISTRATION, with SKEV_MODULE_DESCRIPTION in the unit.
#define SKEV_REGISTER_GROUP(Member, name, descriptionText)										\
	{																							\
		using GroupType = skev::Group<Member>;												\
		SKEV_CLASS(GroupType, name)																\
			.method("description", +[]() -> const char* { return descriptionText; })			\
			.constructor<>()(rttr::policy::ctor::as_raw_ptr)									\
			.property("Members", &GroupType::mMembers)(skev::rtti::flags(skev::rtti::EPropertyMetaData::Embedded | skev::rtti::EPropertyMetaData::Unique)) \
			.property("Children", &GroupType::mChildren)(skev::rtti::flags(skev::rtti::EPropertyMetaData::Embedded | skev::rtti::EPropertyMetaData::Unique)); \
	}
