/*
 * Keeps the browser items that match every search word. Directories are matched on their name, and
 * files on tag properties that reflection looks up by the enum's value names. Those properties are
 * resolved once in a function-local static. filter lower-cases the words once, then builds each
 * item's texts and keeps it only if each word is a substring of one of them. lowerTagText is
 * public so that sorting reads tags the same way.
 */
#include "module/gui/moxeldvsitemfilter.h"

#include "module/gui/moxeldvsbrowseritems.h"
#include "module/skevmoxelpreview.h"
#include "module/framework/stringutils.h"
#include "platform/rtti/enumnames.h"

#include <mutex>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using EType = skev::ItemFilter::EType;
	rttr::registration::enumeration<EType>("skev::ItemFilter::EType")
	(
		rttr::value("TRACK", EType::TRACK),
		rttr::value("ARTIST", EType::ARTIST),
		rttr::value("GENRE", EType::GENRE),
		rttr::value("BPM", EType::BPM),
		rttr::value("ALBUM", EType::ALBUM)
	);
}

namespace skev
{
	namespace
	{
		// The searched tag properties, in the order of toList. Built once.
		const std::vector<rttr::property>& searchProperties()
		{
			// Built on first use; a name the tag type lacks gives an invalid property, which
			// lowerTagText turns into an empty text.
			static const std::vector<rttr::property> properties = [] {
				std::vector<rttr::property> found;
				const rttr::type tagType = rttr::type::get_by_name("skev::AudioTag");
				for (const std::string& name : ItemFilter::toList())
					found.push_back(tagType.get_property(name));
				return found;
			}();
			return properties;
		}

		// The lower-cased texts an item is searched in; false for an item of no searchable kind.
		bool searchTexts(const MoxelDVSBrowserItem& item, std::vector<std::string>& texts)
		{
			texts.clear();
			// Directories are tried first. An item of neither kind returns false and is dropped
			// whenever there are words.
			if (const MoxelDVSDirItem* directory = rttr::rttr_cast<const MoxelDVSDirItem*>(&item))
			{
				texts.push_back(utility::toLower(directory->mName));
				return true;
			}
			if (const MoxelDVSFileItem* file = rttr::rttr_cast<const MoxelDVSFileItem*>(&item))
			{
				for (const rttr::property& property : searchProperties())
					texts.push_back(ItemFilter::lowerTagText(file->mTag, property));
				return true;
			}
			return false;
		}
	}


	const std::vector<std::string>& ItemFilter::toList()
	{
		static std::vector<std::string> names;
		static std::once_flag once;
		// call_once fills the list on the first call from any thread; later calls return it
		// unchanged.
		std::call_once(once, [] { names = rtti::getEnumNamesByValue<EType>(); });
		return names;
	}


	std::string ItemFilter::lowerTagText(const AudioTag& tag, const rttr::property& property)
	{
		if (!property.is_valid())
			return {};
		// The reflected value goes through the variant's text conversion, so a numeric property
		// such as BPM is searched as its text.
		std::string text = property.get_value(tag).to_string();
		utility::toLower(text);
		return text;
	}


	void ItemFilter::filter(const BrowserItemList& items, const std::vector<std::string>& words,
		std::vector<MoxelDVSBrowserItem*>& view)
	{
		view.clear();
		view.reserve(items.size());

		std::vector<std::string> lowerWords;
		lowerWords.reserve(words.size());
		for (const std::string& word : words)
			lowerWords.push_back(utility::toLower(word));

		// Each item's texts are read once and tried against every word.
		std::vector<std::string> texts;
		for (const std::unique_ptr<MoxelDVSBrowserItem>& item : items)
		{
			// With no words, every item is kept, including items of no searchable kind.
			if (lowerWords.empty())
			{
				view.push_back(item.get());
				continue;
			}
			if (!searchTexts(*item, texts))
				continue;

			bool passes = true;
			// For example, words "ab" and "c" against texts {"xab", "dc"}: "ab" is in "xab" and
			// "c" is in "dc", so the item passes. A word found in no text stops the loop.
			for (const std::string& word : lowerWords)
			{
				bool found = false;
				for (const std::string& text : texts)
					if (text.find(word) != std::string::npos)
					{
						found = true;
						break;
					}
				if (!found)
				{
					passes = false;
					break;
				}
			}
			if (passes)
				view.push_back(item.get());
		}
	}
}
