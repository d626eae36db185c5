/*
 * Builds audio test fixtures: generators make mono float signals, toChannels interleaves them, and
 * writeAudioFile encodes them with libsndfile in the format chosen by the caller or by the file's
 * extension. Tags and pictures are then added to a file already written, through TagLib. Other
 * helpers write damaged or oversized files (sparse, repeated, crowded ID3v2 tags, an MP3 that
 * claims to be shorter than it is), read the kernel's per-thread and per-process read counters,
 * and give each test a temporary folder that is removed when it is destroyed. Every generator is
 * seeded, so the same arguments always give the same samples.
 */
#include "tests/support/audiofixtures.h"

#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skev::test
{
	std::string readText(const std::string& path)
	{
		// The whole file, bytes unchanged; when it can't be opened, nothing is copied and the
		// result is empty.
		std::ifstream stream(path, std::ios::binary);
		std::ostringstream text;
		text << stream.rdbuf();
		return text.str();
	}


	void writeText(const std::string& path, const std::string& text)
	{
		// Failures are not reported; callers that need to know read the file back.
		std::ofstream stream(path, std::ios::binary | std::ios::trunc);
		stream << text;
	}


	namespace
	{
		constexpr double kPi = 3.14159265358979323846;

		// Small deterministic noise source (a 32-bit LCG), uniform in [-1, 1].
		class Noise
		{
		public:
			// The seed is scrambled first, so neighbouring seeds start from states far apart.
			explicit Noise(uint32_t seed) : mState(seed * 2654435761u + 1u) {}
			float next()
			{
				mState = mState * 1664525u + 1013904223u;
				// The top 24 bits divided by 2^23 fall in [0, 2), so the result is in [-1, 1):
				// 8388608 gives 0.0, and the largest value gives about 0.99999988.
				return static_cast<float>(mState >> 8) / 8388608.0f - 1.0f;
			}

		private:
			uint32_t mState;
		};

		size_t frameCount(int sampleRate, double seconds)
		{
			// Rounded to the nearest frame: 0.5 s at 44100 Hz gives 22050; zero or negative
			// seconds give an empty buffer.
			return seconds > 0.0 ? static_cast<size_t>(std::llround(seconds * sampleRate)) : 0;
		}

		// Adds a hit that starts at `start` and lasts `length` samples.
		template<typename Generator>
		void addHit(std::vector<float>& out, size_t start, size_t length, Generator&& sample)
		{
			// Samples are added, so overlapping hits mix, and a hit that would run past the end is
			// cut short.
			for (size_t i = 0; i < length && start + i < out.size(); ++i)
				out[start + i] += sample(i);
		}

		size_t beatStart(size_t beat, double bpm, int sampleRate)
		{
			// At 120 bpm and 48000 Hz a beat is 24000 samples, so beat 3 starts at 72000.
			return static_cast<size_t>(std::llround(static_cast<double>(beat) * 60.0 * sampleRate / bpm));
		}

		std::string lower(std::string text)
		{
			std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
			return text;
		}
	}

	// --- Signals ---

	std::vector<float> makeClickTrack(double bpm, int sampleRate, double seconds, float amplitude)
	{
		std::vector<float> out(frameCount(sampleRate, seconds), 0.0f);
		// Invalid tempo or rate still gives a silent buffer of the requested length.
		if (bpm <= 0.0 || sampleRate <= 0)
			return out;
		Noise noise(7);
		// Each click is 10 ms long (441 samples at 44100 Hz) and decays with a 2 ms time constant,
		// since exp(-decay * i) = exp(-i / (0.002 * rate)).
		const size_t length = static_cast<size_t>(sampleRate / 100);
		const double decay = 1.0 / (0.002 * sampleRate);
		for (size_t beat = 0; ; ++beat)
		{
			const size_t start = beatStart(beat, bpm, sampleRate);
			// Beats are placed until one would start past the end, so the number of clicks follows
			// from the tempo and the length.
			if (start >= out.size())
				break;
			addHit(out, start, length, [&](size_t i) {
				return amplitude * static_cast<float>(std::exp(-decay * i)) * noise.next(); });
		}
		return out;
	}

	std::vector<float> makeDrumPattern(double bpm, int sampleRate, double seconds, unsigned seed)
	{
		std::vector<float> out(frameCount(sampleRate, seconds), 0.0f);
		if (bpm <= 0.0 || sampleRate <= 0)
			return out;
		Noise noise(seed);
		const double rate = sampleRate;
		for (size_t eighth = 0; ; ++eighth)
		{
			// 30 * rate / bpm is half a beat: at 120 bpm and 48000 Hz an eighth is 12000 samples.
			const size_t start = static_cast<size_t>(std::llround(static_cast<double>(eighth) * 30.0 * rate / bpm));
			if (start >= out.size())
				break;

			// Closed hat: short, bright, differentiated noise.
			float previous = 0.0f;
			addHit(out, start, static_cast<size_t>(0.03 * rate), [&](size_t i) {
				const float white = noise.next();
				const float bright = white - previous;
				previous = white;
				return 0.15f * static_cast<float>(std::exp(-static_cast<double>(i) / (0.008 * rate))) * bright; });

			// Kick and snare fall only on the beats (even eighths); counting the beats of each bar
			// 0 to 3, the kick takes 0 and 2 and the snare 1 and 3.
			if (eighth % 2 != 0)
				continue;
			const size_t beat = (eighth / 2) % 4;
			if (beat == 0 || beat == 2)
			{
				// Kick: a sine falling from 120 Hz to 50 Hz under a 150 ms decay.
				double phase = 0.0;
				addHit(out, start, static_cast<size_t>(0.25 * rate), [&](size_t i) {
					const double t = i / rate;
					// The frequency starts at 120 Hz and falls toward 50 Hz with a 30 ms time
					// constant; adding it up into the phase keeps the sweep free of jumps.
					const double frequency = 50.0 + 70.0 * std::exp(-t / 0.03);
					phase += 2.0 * kPi * frequency / rate;
					return 0.7f * static_cast<float>(std::exp(-t / 0.15) * std::sin(phase)); });
			}
			else
			{
				// Snare: a 190 Hz body and a noise tail.
				addHit(out, start, static_cast<size_t>(0.2 * rate), [&](size_t i) {
					const double t = i / rate;
					const double body = 0.3 * std::exp(-t / 0.04) * std::sin(2.0 * kPi * 190.0 * t);
					const double tail = 0.35 * std::exp(-t / 0.06) * noise.next();
					return static_cast<float>(body + tail); });
			}
		}
		return out;
	}

	std::vector<float> makeSine(double frequency, int sampleRate, double seconds, float amplitude)
	{
		std::vector<float> out(frameCount(sampleRate, seconds), 0.0f);
		for (size_t i = 0; i < out.size(); ++i)
			out[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * frequency * static_cast<double>(i) / sampleRate));
		return out;
	}

	std::vector<float> makeSilence(int sampleRate, double seconds)
	{
		return std::vector<float>(frameCount(sampleRate, seconds), 0.0f);
	}

	std::vector<float> toChannels(const std::vector<float>& mono, int channels)
	{
		if (channels < 1)
			return {};
		// Interleaved with every channel the same: {a, b} with 2 channels gives {a, a, b, b};
		// fewer than one channel gives an empty result.
		std::vector<float> out(mono.size() * static_cast<size_t>(channels));
		for (size_t i = 0; i < mono.size(); ++i)
			std::fill_n(out.begin() + i * channels, channels, mono[i]);
		return out;
	}

	// --- Files ---

	bool audioFormatFromPath(const std::string& path, AudioFormat& format)
	{
		const size_t dot = path.find_last_of('.');
		const size_t slash = path.find_last_of('/');
		// The dot must come after the last slash, so "dir.d/file" has no extension. On false,
		// `format` is left unchanged.
		if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
			return false;
		static const std::map<std::string, AudioFormat> formats = {
			{ "wav", AudioFormat::Wav }, { "aif", AudioFormat::Aiff }, { "aiff", AudioFormat::Aiff },
			{ "caf", AudioFormat::Caf }, { "flac", AudioFormat::Flac }, { "fla", AudioFormat::Flac },
			{ "ogg", AudioFormat::Ogg }, { "oga", AudioFormat::Ogg }, { "mp3", AudioFormat::Mp3 } };
		// The extension is compared in lower case, so "Song.FLAC" gives Flac; ".wav" always gives
		// 16-bit Wav, never WavFloat.
		const auto found = formats.find(lower(path.substr(dot + 1)));
		if (found == formats.end())
			return false;
		format = found->second;
		return true;
	}

	bool writeAudioFile(const std::string& path, AudioFormat format, const std::vector<float>& interleaved,
		int channels, int sampleRate, skev::utility::ErrorState& error)
	{
		if (!error.check(channels > 0 && sampleRate > 0, "invalid channel count %d or sample rate %d for '%s'",
			channels, sampleRate, path.c_str()))
			return false;

		SF_INFO info = {};
		info.channels = channels;
		info.samplerate = sampleRate;
		// Each format fixes both the container and the sample encoding: 16-bit PCM for the integer
		// ones, Vorbis for Ogg and Layer III for MP3.
		switch (format)
		{
		case AudioFormat::Wav: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
		case AudioFormat::WavFloat: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
		case AudioFormat::Aiff: info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16; break;
		case AudioFormat::Caf: info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16; break;
		case AudioFormat::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
		case AudioFormat::Ogg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
		case AudioFormat::Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
		}

		SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
		if (file == nullptr)
		{
			// A null handle makes sf_strerror report why the last sf_open failed.
			error.addError("unable to create '%s': %s", path.c_str(), sf_strerror(nullptr));
			return false;
		}

		// Clipping instead of wrapping keeps loud fixtures usable in integer formats.
		sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
		// In blocks: the Vorbis encoder crashes when handed minutes of audio in one call.
		const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
		constexpr sf_count_t block = 65536;
		sf_count_t written = 0;
		while (written < frames)
		{
			const sf_count_t wanted = std::min(block, frames - written);
			// The offset counts samples, not frames, because the data is interleaved.
			const sf_count_t done = sf_writef_float(file, interleaved.data() + written * channels, wanted);
			written += done;
			if (done != wanted)
				break;
		}
		// The error text is taken before sf_close, while the handle is still valid.
		const std::string writeError = sf_strerror(file);
		const int closed = sf_close(file);
		// A short write is reported before a failed close, so the first problem is the one named.
		if (!error.check(written == frames, "unable to write '%s': %s", path.c_str(), writeError.c_str()))
			return false;
		return error.check(closed == 0, "unable to finish '%s': %s", path.c_str(), sf_error_number(closed));
	}

	bool writeAudioFile(const std::string& path, const std::vector<float>& interleaved,
		int channels, int sampleRate, skev::utility::ErrorState& error)
	{
		AudioFormat format;
		if (!error.check(audioFormatFromPath(path, format), "no audio format for the extension of '%s'", path.c_str()))
			return false;
		return writeAudioFile(path, format, interleaved, channels, sampleRate, error);
	}

	bool writeTags(const std::string& path, const TagProperties& properties, skev::utility::ErrorState& error)
	{
		// false: only the tags are read, not the audio properties.
		TagLib::FileRef reference(path.c_str(), false);
		if (!error.check(!reference.isNull(), "TagLib can't open '%s'", path.c_str()))
			return false;

		// Starts from the file's own properties, so keys that aren't given are kept, and each key
		// that is given has all of its values replaced.
		TagLib::PropertyMap map = reference.file()->properties();
		for (const auto& [name, values] : properties)
		{
			TagLib::StringList list;
			for (const std::string& value : values)
				list.append(TagLib::String(value, TagLib::String::UTF8));
			map.replace(TagLib::String(name, TagLib::String::UTF8), list);
		}

		// setProperties returns the keys the format can't hold; if any remain, nothing is saved.
		const TagLib::PropertyMap refused = reference.file()->setProperties(map);
		if (!error.check(refused.isEmpty(), "'%s' refused the properties %s", path.c_str(),
			refused.toString().to8Bit(true).c_str()))
			return false;
		return error.check(reference.save(), "unable to save the tags of '%s'", path.c_str());
	}

	// --- Odd and large files ---

	std::string makeNoiseBytes(std::size_t count, unsigned seed)
	{
		Noise noise(seed);
		std::string bytes(count, '\0');
		for (char& byte : bytes)
			byte = static_cast<char>(static_cast<int>((noise.next() + 1.0f) * 127.5f));
		return bytes;
	}

	bool writeSparseFile(const std::string& path, const std::string& prefix, std::uint64_t size, skev::utility::ErrorState& error)
	{
		{
			// The inner scope closes the stream, so the prefix reaches the file before it is
			// resized.
			std::ofstream stream(path, std::ios::binary | std::ios::trunc);
			stream << prefix;
			if (!error.check(static_cast<bool>(stream), "unable to write '%s'", path.c_str()))
				return false;
		}
		std::error_code failure;
		// Growing the file this way leaves a hole; a size below the prefix's length cuts the
		// prefix short.
		std::filesystem::resize_file(path, size, failure);
		return error.check(!failure, "unable to size '%s': %s", path.c_str(), failure.message().c_str());
	}

	std::string makeCrowdedId3v2Tag(std::size_t count)
	{
		const auto append = [](std::string& out, std::uint32_t value, int bits) {
			// Writes four groups of `bits` bits, highest first: with 8 they are a plain 32-bit
			// big-endian number, with 7 a synchsafe one, where 200 becomes 0, 0, 1, 72.
			for (int shift = 3 * bits; shift >= 0; shift -= bits)
				out += static_cast<char>((value >> shift) & ((1u << bits) - 1));
		};
		std::string frames;
		for (std::size_t i = 0; i < count; ++i)
		{
			// Latin-1, a description, then the value.
			const std::string body = std::string(1, '\0') + std::to_string(i) + std::string(1, '\0') + "text";
			frames += "TXXX";
			append(frames, static_cast<std::uint32_t>(body.size()), 8);
			// Two zero flag bytes end each frame header.
			frames += std::string(2, '\0');
			frames += body;
		}
		// The header is "ID3", version 3.0 and no flags; its synchsafe size counts the frames
		// only, not the header.
		std::string tag("ID3\x03\0\0", 6);
		append(tag, static_cast<std::uint32_t>(frames.size()), 7);
		return tag + frames;
	}

	bool writeRepeatedFile(const std::string& path, const std::string& unit, std::uint64_t bytes, const std::string& tail,
		skev::utility::ErrorState& error)
	{
		std::ofstream stream(path, std::ios::binary | std::ios::trunc);
		std::string piece;
		// The unit is repeated until the piece holds at least 1 MiB: a 3-byte unit gives 349526
		// copies, which is 1048578 bytes.
		while (!unit.empty() && piece.size() < (1u << 20))
			piece += unit;
		for (std::uint64_t written = 0; stream && written < bytes; written += piece.size())
			stream.write(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), bytes - written)));
		stream << tail;
		stream.close();
		return error.check(!unit.empty() && static_cast<bool>(stream), "unable to write '%s'", path.c_str());
	}

	bool addPicture(const std::string& path, std::size_t bytes, skev::utility::ErrorState& error)
	{
		AudioFormat format;
		if (!error.check(audioFormatFromPath(path, format), "no audio format for the extension of '%s'", path.c_str()))
			return false;
		// The picture is seeded noise that only claims to be JPEG, so its size can be chosen
		// freely.
		const std::string noise = makeNoiseBytes(bytes, 3);
		const TagLib::ByteVector data(noise.data(), static_cast<unsigned int>(noise.size()));
		auto id3Picture = [&data]() {
			auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
			frame->setMimeType("image/jpeg");
			frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
			frame->setPicture(data);
			return frame;
		};
		auto flacPicture = [&data]() {
			auto* picture = new TagLib::FLAC::Picture();
			picture->setMimeType("image/jpeg");
			picture->setType(TagLib::FLAC::Picture::FrontCover);
			picture->setData(data);
			return picture;
		};

		bool saved = false;
		// MP3, WAV and AIFF carry the picture in an ID3v2 tag, FLAC in a picture block, Ogg in its
		// comment; CAF gets none and so returns false.
		switch (format)
		{
		case AudioFormat::Mp3:
		{
			TagLib::MPEG::File file(path.c_str(), false);
			if (file.isValid())
			{
				file.ID3v2Tag(true)->addFrame(id3Picture());
				// ID3v2Tag(true) creates the tag when there is none; StripNone keeps the file's
				// other tags as they are.
				saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
			}
			break;
		}
		case AudioFormat::Wav:
		case AudioFormat::WavFloat:
		{
			TagLib::RIFF::WAV::File file(path.c_str(), false);
			if (file.isValid())
			{
				file.ID3v2Tag()->addFrame(id3Picture());
				saved = file.save();
			}
			break;
		}
		case AudioFormat::Aiff:
		{
			TagLib::RIFF::AIFF::File file(path.c_str(), false);
			if (file.isValid())
			{
				file.tag()->addFrame(id3Picture());
				saved = file.save();
			}
			break;
		}
		case AudioFormat::Flac:
		{
			TagLib::FLAC::File file(path.c_str(), false);
			if (file.isValid())
			{
				file.addPicture(flacPicture());
				saved = file.save();
			}
			break;
		}
		case AudioFormat::Ogg:
		{
			TagLib::Ogg::Vorbis::File file(path.c_str(), false);
			if (file.isValid())
			{
				file.tag()->addPicture(flacPicture());
				saved = file.save();
			}
			break;
		}
		case AudioFormat::Caf:
			break;
		}
		return error.check(saved, "unable to add a picture to '%s'", path.c_str());
	}

	bool understateMp3Length(const std::string& path, std::uint32_t divisor, skev::utility::ErrorState& error)
	{
		std::string bytes = readText(path);
		// The first frame follows an ID3v2 tag when there is one.
		std::size_t start = 0;
		if (bytes.size() >= 10 && bytes.compare(0, 3, "ID3") == 0)
		{
			std::size_t size = 0;
			// The tag size is synchsafe in bytes 6 to 9: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so
			// the first frame starts at 267, or 10 bytes later when flag 0x10 says a footer
			// follows.
			for (int i = 6; i < 10; ++i)
				size = (size << 7) | (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) & 0x7F);
			start = 10 + size + ((static_cast<unsigned char>(bytes[5]) & 0x10) != 0 ? 10 : 0);
		}
		// "Xing" or "Info" follows the frame's side information, 36 bytes in at most.
		std::size_t header = std::string::npos;
		// Looks only within 64 bytes of the frame start, and only where 16 bytes remain, so the
		// flags and the frame count after the marker can be read.
		for (std::size_t at = start; at < start + 64 && at + 16 <= bytes.size(); ++at)
			if (bytes.compare(at, 4, "Xing") == 0 || bytes.compare(at, 4, "Info") == 0)
			{
				header = at;
				break;
			}
		if (!error.check(header != std::string::npos, "'%s' has no Xing or Info header", path.c_str()))
			return false;
		auto field = [&bytes](std::size_t at) {
			std::uint32_t value = 0;
			for (std::size_t i = 0; i < 4; ++i)
				value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
			return value;
		};
		// Bit 0 of the flags field says whether the frame count is present.
		if (!error.check((field(header + 4) & 1u) != 0, "the Xing header of '%s' holds no frame count", path.c_str()))
			return false;
		// The count is cut down and written back big-endian in place: 1000 frames with divisor 4
		// become 250, while the audio itself stays as it was.
		const std::uint32_t frames = field(header + 8) / divisor;
		for (std::size_t i = 0; i < 4; ++i)
			bytes[header + 8 + i] = static_cast<char>((frames >> (24 - 8 * i)) & 0xFF);
		// The whole file is rewritten with the changed bytes.
		writeText(path, bytes);
		return true;
	}

	namespace
	{
		long long readBytes(const char* counts)
		{
			std::ifstream stream(counts);
			std::string name;
			long long value = 0;
			// The file is read as pairs of a name and a number; rchar counts bytes delivered by
			// read calls, whether or not they came from a drive. -1 when the field isn't found.
			while (stream >> name >> value)
				if (name == "rchar:")
					return value;
			return -1;
		}
	}

	long long threadReadBytes()
	{
		// Counts only the calling thread's reads, unlike processReadBytes.
		return readBytes("/proc/thread-self/io");
	}

	long long processReadBytes()
	{
		return readBytes("/proc/self/io");
	}

	// --- Scratch folder ---

	ScratchDir::ScratchDir()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "moxeltest-XXXXXX").string();
		// mkdtemp fills in the XXXXXX in the string itself, which data() lets it change.
		if (mkdtemp(pattern.data()) == nullptr)
			throw std::runtime_error("unable to create a scratch folder from " + pattern);
		mPath = pattern;
	}

	ScratchDir::~ScratchDir()
	{
		std::error_code ignored;
		// The error_code overload doesn't throw, so a destructor that fails to remove the folder
		// leaves it behind quietly.
		std::filesystem::remove_all(mPath, ignored);
	}

	std::string ScratchDir::file(const std::string& name) const
	{
		// Only joins the path; the file need not exist.
		return mPath + "/" + name;
	}
}
