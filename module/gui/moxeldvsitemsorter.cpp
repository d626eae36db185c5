#include "module/gui/moxeldvsitemsorter.h"

#include "module/gui/moxeldvsbrowseritems.h"
#include "module/gui/moxeldvsitemfilter.h"
#include "module/skevmoxelpreview.h"
#include "module/framework/mathutils.h"
#include "module/framework/stringutils.h"
#include "platform/rtti/enumnames.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using EType = skev::ItemSorter::EType;
	rttr::registration::enumeration<EType>("skev::ItemSorter::EType")
	(
		rttr::value("TRACK", EType::TRACK),
		rttr::value("ARTIST", EType::ARTIST),
		rttr::value("FILE", EType::FILE),
		rttr::value("GENRE", EType::GENRE),
		rttr::value("BPM", EType::BPM),
		rttr::value("KEY", EType::KEY),
		rttr::value("ALBUM", EType::ALBUM)
	);
}

// Sorting reads every item's key once (reflection, text conversion and lower
// case cost an allocation or two each) and then sorts on those keys, instead
// of reading two tags per comparison. The order is the one the comparison
// rules in the header give: kind, then value or no value, then the value,
// then the name.

namespace skev
{
	namespace
	{
		enum class EKind : int { Directory = 0, File = 1, Other = 2 };

		// One item's place in the order.
		struct SortKey
		{
			MoxelDVSBrowserItem* mItem = nullptr;
			EKind mKind = EKind::Other;
			bool mHasValue = false;		// files: the key has a value
			float mBPM = 0.0f;			// files by BPM: the value
			std::string mText;			// files: the key's text (by BPM: the file name's), lower case
			std::string mName;			// the item's name, lower case
		};

		// A BPM counts only when it is a finite number other than 0.
		bool hasBPM(float bpm)
		{
			return std::isfinite(bpm) && !math::equal<float>(bpm, 0.0f);
		}

		// Text keys: with a value first, by value; without, by name.
		bool lessByText(const SortKey& a, const SortKey& b)
		{
			if (a.mHasValue != b.mHasValue)
				return a.mHasValue;
			if (a.mHasValue)
				return a.mText < b.mText;
			return a.mName < b.mName;
		}

		bool lessBy(const SortKey& a, const SortKey& b, bool byBPM)
		{
			if (a.mKind != b.mKind)
				return a.mKind < b.mKind;
			switch (a.mKind)
			{
			case EKind::Directory:
				return a.mName < b.mName;
			case EKind::File:
				if (!byBPM)
					return lessByText(a, b);
				{
					const bool aHas = hasBPM(a.mBPM);
					const bool bHas = hasBPM(b.mBPM);
					if (aHas != bHas)
						return aHas;
					if (aHas)
						return a.mBPM < b.mBPM;
					// Neither has a BPM: in file order.
					return lessByText(a, b);
				}
			case EKind::Other:
				break;
			}
			return false;
		}

		// The tag property each key sorts by; BPM falls back on "FILE". Built once.
		const std::unordered_map<ItemSorter::EType, rttr::property>& sortMap()
		{
			static const std::unordered_map<ItemSorter::EType, rttr::property> properties = [] {
				std::unordered_map<ItemSorter::EType, rttr::property> found;
				const rttr::type tagType = rttr::type::get_by_name("skev::AudioTag");
				const std::vector<std::string>& names = ItemSorter::toList();
				for (size_t i = 0; i < names.size(); ++i)
				{
					const auto type = static_cast<ItemSorter::EType>(i);
					found.emplace(type, tagType.get_property(type == ItemSorter::EType::BPM ? "FILE" : names[i]));
				}
				return found;
			}();
			return properties;
		}
	}


	std::string ItemSorter::toString(EType type)
	{
		return rttr::type::get<EType>().get_enumeration().value_to_name(type).to_string();
	}


	const std::vector<std::string>& ItemSorter::toList()
	{
		static std::vector<std::string> names;
		static std::once_flag once;
		std::call_once(once, [] { names = rtti::getEnumNamesByValue<EType>(); });
		return names;
	}


	void ItemSorter::sort(std::vector<MoxelDVSBrowserItem*>& view, EType type)
	{
		const auto& map = sortMap();
		auto found = map.find(type);
		if (found == map.end())
		{
			type = EType::FILE;
			found = map.find(type);
		}
		const rttr::property& property = found->second;
		const bool byBPM = type == EType::BPM;

		std::vector<SortKey> keys(view.size());
		for (size_t i = 0; i < view.size(); ++i)
		{
			SortKey& key = keys[i];
			key.mItem = view[i];
			key.mName = utility::toLower(view[i]->mName);
			if (rttr::rttr_cast<const MoxelDVSDirItem*>(view[i]) != nullptr)
				key.mKind = EKind::Directory;
			else if (const MoxelDVSFileItem* file = rttr::rttr_cast<const MoxelDVSFileItem*>(view[i]))
			{
				key.mKind = EKind::File;
				key.mBPM = file->mTag.mBPM;
				key.mText = ItemFilter::lowerTagText(file->mTag, property);
				key.mHasValue = !key.mText.empty();
			}
		}

		std::sort(keys.begin(), keys.end(), [byBPM](const SortKey& a, const SortKey& b) { return lessBy(a, b, byBPM); });
		for (size_t i = 0; i < keys.size(); ++i)
			view[i] = keys[i].mItem;
	}
}
