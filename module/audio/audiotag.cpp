#include "module/audio/audiotag.h"

#include "module/audio/tagstream.h"

#include "platform/core/logger.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"
#include "module/skevmoxelpreview.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <vector>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::AudioTag, "skev::AudioTag")
		.property("FILE", &skev::AudioTag::mFileName)(flags(EPropertyMetaData::Default))
		.property("BPM", &skev::AudioTag::mBPM)(flags(EPropertyMetaData::Default))
		.property("ARTIST", &skev::AudioTag::mArtist)(flags(EPropertyMetaData::Default))
		.property("TRACK", &skev::AudioTag::mTitle)(flags(EPropertyMetaData::Default))
		.property("GENRE", &skev::AudioTag::mGenre)(flags(EPropertyMetaData::Default))
		.property("KEY", &skev::AudioTag::mKey)(flags(EPropertyMetaData::Default))
		.property("ALBUM", &skev::AudioTag::mAlbum)(flags(EPropertyMetaData::Default));
}

namespace skev
{
	namespace
	{
		// Property names that may hold the musical key, in order of precedence.
		// Built once (thread-safe static initialisation) and only read afterwards.
		const std::vector<std::string>& keyPropertyNames()
		{
			static const std::vector<std::string> names = { "KEY", "ORIGINAL_KEY", "ORIGINAL KEY", "INITIALKEY", "INITIAL_KEY" };
			return names;
		}

		// The "C" locale, so that "128.50" reads the same whatever the process locale is.
		locale_t numericLocale()
		{
			static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
			return locale;
		}

		// The leading decimal number of the text, with the standard string-to-float
		// rules (leading white space skipped, the longest valid prefix used). Fails
		// when there is no number, it is out of the float range or not finite.
		bool parseBPM(const std::string& text, float& value)
		{
			const locale_t locale = numericLocale();
			if (locale == static_cast<locale_t>(nullptr))
				return false;
			const char* begin = text.c_str();
			char* end = nullptr;
			errno = 0;
			const float parsed = strtof_l(begin, &end, locale);
			if (end == begin || errno == ERANGE || !std::isfinite(parsed))
				return false;
			value = parsed;
			return true;
		}
	}

	AudioTag::AudioTag(const std::string& path) :
		mPath(path),
		mFileName(utility::getFileName(path))
	{
		TagStream stream(path);
		if (stream.isOpen())
		{
			TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
			if (!file.isNull())
			{
				if (const TagLib::AudioProperties* properties = file.audioProperties())
					mTrackLength = static_cast<float>(properties->lengthInMilliseconds()) / 1000.0f;

				// An empty tag means no title, artist, album, comment, genre, year or
				// track number; the other properties are then not consulted either.
				const TagLib::Tag* tag = file.tag();
				if (tag != nullptr && !tag->isEmpty())
				{
					mTitle = tag->title().toCString(true);
					mArtist = tag->artist().toCString(true);
					mGenre = tag->genre().toCString(true);
					mAlbum = tag->album().toCString(true);

					// The file's property map, not the tag's: for WAV, FLAC and MP3 only
					// the file's map carries BPM and key.
					const TagLib::PropertyMap map = file.file()->properties();
					const auto bpm = map.find(TagLib::String("BPM", TagLib::String::Latin1));
					if (bpm != map.end())
					{
						const std::string text = bpm->second.toString(" ").toCString(false);
						if (!parseBPM(text, mBPM))
							Logger::error("Failed to extract BPM data from '%s'", path.c_str());
					}

					for (const std::string& name : keyPropertyNames())
					{
						const auto key = map.find(TagLib::String(name, TagLib::String::Latin1));
						if (key != map.end())
						{
							mKey = key->second.toString(" ").toCString(true);
							break;
						}
					}
				}
			}

			if (stream.readError() != 0)
			{
				mReadFailed = true;
				Logger::warn("I/O error reading '%s': %s", path.c_str(), utility::errorText(stream.readError()).c_str());
			}
		}

		mDisplayName = (!mArtist.empty() && !mTitle.empty()) ?
			utility::stringFormat("%s - %s", mTitle.c_str(), mArtist.c_str()) : mFileName;
	}
}
