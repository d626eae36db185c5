#include "module/audio/audiotag.h"

#include "platform/core/logger.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"
#include "module/skevmoxelpreview.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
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

		// --- Bounded stream ---

		// A read-only view of one regular file for TagLib that stops delivering
		// bytes once a budget is spent (see the header), so that no file, however
		// large or odd, costs more than a bounded amount of input. Only regular
		// files open: a named pipe would block the reading thread until some
		// writer turns up, so the path is opened without blocking and checked
		// through the open descriptor.
		class BoundedFileStream : public TagLib::IOStream
		{
		public:
			explicit BoundedFileStream(const std::string& path) : mPath(path)
			{
				const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
				if (descriptor < 0)
					return;
				struct stat info;
				if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
				{
					::close(descriptor);
					return;
				}
				mDescriptor = descriptor;
				mSize = static_cast<long>(info.st_size);
			}

			~BoundedFileStream() override
			{
				if (mDescriptor >= 0)
					::close(mDescriptor);
			}

			BoundedFileStream(const BoundedFileStream&) = delete;
			BoundedFileStream& operator=(const BoundedFileStream&) = delete;

			TagLib::FileName name() const override { return mPath.c_str(); }

			TagLib::ByteVector readBlock(unsigned long length) override
			{
				if (mDescriptor < 0 || mSpent || length == 0 || mPosition >= mSize)
					return TagLib::ByteVector();
				const std::uint64_t count = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(mSize - mPosition));
				const bool search = length <= AudioTag::searchReadSize;
				if (mRead + count > AudioTag::maxReadBytes || (search && mSearched + count > AudioTag::maxSearchBytes))
				{
					mSpent = true;
					return TagLib::ByteVector();
				}

				TagLib::ByteVector block(static_cast<unsigned int>(count), '\0');
				std::uint64_t done = 0;
				while (done < count)
				{
					const ssize_t got = ::pread(mDescriptor, block.data() + done, static_cast<std::size_t>(count - done),
						static_cast<off_t>(mPosition) + static_cast<off_t>(done));
					if (got < 0 && errno == EINTR)
						continue;
					if (got <= 0)
						break;
					done += static_cast<std::uint64_t>(got);
				}
				block.resize(static_cast<unsigned int>(done));
				mPosition += static_cast<long>(done);
				mRead += done;
				if (search)
					mSearched += done;
				return block;
			}

			// Read-only: TagLib writes only when asked to save.
			void writeBlock(const TagLib::ByteVector&) override {}
			void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
			void removeBlock(unsigned long, unsigned long) override {}
			void truncate(long) override {}
			bool readOnly() const override { return true; }

			bool isOpen() const override { return mDescriptor >= 0; }

			// A seek before the start leaves the position where it was, as a failed
			// seek of TagLib's own stream does.
			void seek(long offset, Position from) override
			{
				long base = 0;
				if (from == Current)
					base = mPosition;
				else if (from == End)
					base = mSize;
				if (offset < 0 ? base + offset >= 0 : base <= std::numeric_limits<long>::max() - offset)
					mPosition = base + offset;
			}

			long tell() const override { return mPosition; }
			long length() override { return mSize; }

		private:
			std::string mPath;
			int mDescriptor = -1;
			long mSize = 0;
			long mPosition = 0;
			std::uint64_t mRead = 0;		// every byte delivered
			std::uint64_t mSearched = 0;	// bytes delivered in search-sized reads
			bool mSpent = false;			// a budget ran out: the file reads as ended
		};
	}

	AudioTag::AudioTag(const std::string& path) :
		mPath(path),
		mFileName(utility::getFileName(path))
	{
		BoundedFileStream stream(path);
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
		}

		mDisplayName = (!mArtist.empty() && !mTitle.empty()) ?
			utility::stringFormat("%s - %s", mTitle.c_str(), mArtist.c_str()) : mFileName;
	}
}
