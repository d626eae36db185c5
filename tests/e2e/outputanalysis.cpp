/*
 * Reads the output WAV that the null backend keeps growing and measures the audio in it.
 * readHeader walks the RIFF chunks up to the data chunk for readOutput and outputSeconds. Both
 * then count whole 8-byte stereo frames from the file's length rather than from any size in the
 * header. PositionTone makes a rising chirp and maps a heard frequency back to a track position.
 * toneFrequency underlies the tone measures: toneTrack slides windows over the signal,
 * frequencySlope and findSpeedStep work on those readings, and positionAtEdge takes the median of
 * windows beside a silence that findSilence finds.
 */
#include "tests/e2e/outputanalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace skev::test
{
	namespace
	{
		constexpr double kPi = 3.14159265358979323846;

		// Assembles four bytes low-first; the cast to unsigned char keeps bytes above 0x7F from
		// sign-extending. The caller must have four bytes available.
		uint32_t le32(const char* bytes)
		{
			const auto* b = reinterpret_cast<const unsigned char*>(bytes);
			return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
				static_cast<uint32_t>(b[3]) << 24;
		}

		uint16_t le16(const char* bytes)
		{
			const auto* b = reinterpret_cast<const unsigned char*>(bytes);
			return static_cast<uint16_t>(b[0] | b[1] << 8);
		}

		// The header of a float WAV: where its samples start, its rate and channels.
		struct Header
		{
			// The first sample byte, just past the data chunk's 8-byte id and size; 0 means no
			// data chunk was reached, which readHeader rejects.
			std::size_t mDataOffset = 0;
			int mRate = 0;
			int mChannels = 0;
			int mFormat = 0;
			int mBits = 0;
		};

		// Walks the RIFF chunks up to the data chunk, whose size is not read:
		// the writer updates it only when it closes the file.
		bool readHeader(const std::string& bytes, Header& header, std::string& error)
		{
			if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
			{
				error = "not a RIFF WAVE file";
				return false;
			}
			std::size_t at = 12;
			// Each chunk is a 4-byte id and a 4-byte size; the fmt fields are read only when its
			// 16-byte basic body is wholly present.
			while (at + 8 <= bytes.size())
			{
				const std::string id = bytes.substr(at, 4);
				const uint32_t size = le32(bytes.data() + at + 4);
				if (id == "fmt " && at + 8 + 16 <= bytes.size())
				{
					header.mFormat = le16(bytes.data() + at + 8);
					header.mChannels = le16(bytes.data() + at + 10);
					header.mRate = static_cast<int>(le32(bytes.data() + at + 12));
					// Within the fmt body, bits per sample sit 14 bytes in, after format,
					// channels, rate, byte rate and block align.
					header.mBits = le16(bytes.data() + at + 22);
				}
				else if (id == "data")
				{
					header.mDataOffset = at + 8;
					break;
				}
				// Chunk bodies are padded to even length, so size 17 advances 8 + 17 + 1 = 26
				// bytes.
				at += 8 + size + (size & 1u);
			}
			if (header.mDataOffset == 0 || header.mRate <= 0)
			{
				error = "no format or data chunk yet";
				return false;
			}
			// 3: IEEE float; 0xFFFE: the extensible form, which names its format further on.
			if ((header.mFormat != 3 && header.mFormat != 0xFFFE) || header.mBits != 32 || header.mChannels != 2)
			{
				error = "not a stereo 32-bit float WAV (format " + std::to_string(header.mFormat) + ", " +
					std::to_string(header.mChannels) + " channels, " + std::to_string(header.mBits) + " bits)";
				return false;
			}
			return true;
		}

		// With a limit, at most that many bytes are read and the string is trimmed to what
		// arrived, so a short or missing file gives fewer or none.
		std::string readBytes(const std::string& path, std::size_t limit = std::string::npos)
		{
			std::ifstream stream(path, std::ios::binary);
			if (limit == std::string::npos)
				return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
			std::string bytes(limit, '\0');
			stream.read(&bytes[0], static_cast<std::streamsize>(limit));
			bytes.resize(static_cast<std::size_t>(stream.gcount()));
			return bytes;
		}

		std::size_t sampleAt(double seconds, int rate)
		{
			// Rounds to the nearest frame, and zero or negative times give frame 0; 0.05 s at
			// 44100 Hz gives 2205.
			return seconds <= 0.0 ? 0 : static_cast<std::size_t>(std::llround(seconds * rate));
		}
	}


	// --- The output file ---

	bool readOutput(const std::string& path, OutputAudio& audio, std::string& error)
	{
		// A missing file reads as empty, as does a zero-length one, so both report no output file.
		const std::string bytes = readBytes(path);
		if (bytes.empty())
		{
			error = "no output file at " + path;
			return false;
		}
		Header header;
		if (!readHeader(bytes, header, error))
		{
			error = path + ": " + error;
			return false;
		}
		// Each frame is two 4-byte floats, and a trailing partial frame is dropped: 7996 data
		// bytes give 999 frames.
		const std::size_t frames = (bytes.size() - header.mDataOffset) / 8;
		audio.mRate = header.mRate;
		audio.mLeft.resize(frames);
		audio.mRight.resize(frames);
		for (std::size_t i = 0; i < frames; ++i)
		{
			std::memcpy(&audio.mLeft[i], bytes.data() + header.mDataOffset + i * 8, 4);
			std::memcpy(&audio.mRight[i], bytes.data() + header.mDataOffset + i * 8 + 4, 4);
		}
		return true;
	}


	double outputSeconds(const std::string& path)
	{
		// Opened at the end so that tellg gives the file length. Only the first 4096 bytes are
		// parsed, so a data chunk starting beyond them gives 0.
		std::ifstream stream(path, std::ios::binary | std::ios::ate);
		if (!stream)
			return 0.0;
		const auto size = static_cast<std::size_t>(stream.tellg());
		Header header;
		std::string error;
		if (!readHeader(readBytes(path, 4096), header, error) || size < header.mDataOffset)
			return 0.0;
		return static_cast<double>((size - header.mDataOffset) / 8) / header.mRate;
	}


	// --- The position tone ---

	std::vector<float> PositionTone::make(int rate, double seconds, float amplitude) const
	{
		// Integrating base + slope × t gives this phase, so with 300 and 15 the tone is at 315 Hz
		// after one second.
		std::vector<float> tone(sampleAt(seconds, rate));
		for (std::size_t i = 0; i < tone.size(); ++i)
		{
			const double t = static_cast<double>(i) / rate;
			// The phase's derivative is base + slope × t.
			tone[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * (mBase * t + 0.5 * mSlope * t * t)));
		}
		return tone;
	}


	double PositionTone::position(double frequency, double speed) const
	{
		// The heard frequency is speed × (base + slope × p); 480 Hz at speed 1.5 gives (320 − 300)
		// / 15 ≈ 1.33 s.
		return (frequency / speed - mBase) / mSlope;
	}


	// --- Measures ---

	double rms(const std::vector<float>& signal, std::size_t begin, std::size_t count)
	{
		// The window is clipped to the signal, and an empty or out-of-range window gives 0.
		const std::size_t end = std::min(signal.size(), begin + count);
		if (begin >= end)
			return 0.0;
		double sum = 0.0;
		for (std::size_t i = begin; i < end; ++i)
			sum += static_cast<double>(signal[i]) * signal[i];
		return std::sqrt(sum / static_cast<double>(end - begin));
	}


	double toneFrequency(const std::vector<float>& signal, std::size_t begin, std::size_t count, int rate)
	{
		const std::size_t end = std::min(signal.size(), begin + count);
		if (begin + 1 >= end || rms(signal, begin, count) < 0.01)
			return 0.0;
		double first = -1.0;
		double last = -1.0;
		int crossings = 0;
		for (std::size_t i = begin + 1; i < end; ++i)
		{
			const float a = signal[i - 1];
			const float b = signal[i];
			if (a < 0.0f && b >= 0.0f)
			{
				// Interpolating linearly between the two samples places the crossing at a
				// fractional index: a = −0.25 and b = 0.75 put it 0.25 past i − 1.
				const double at = static_cast<double>(i - 1) + static_cast<double>(-a) / static_cast<double>(b - a);
				if (first < 0.0)
					first = at;
				last = at;
				++crossings;
			}
		}
		if (crossings < 4 || last <= first)
			return 0.0;
		// The first and last crossings bound crossings − 1 whole periods: 101 crossings spanning
		// 4410 samples at 44100 Hz give 1000 Hz.
		return static_cast<double>(crossings - 1) * rate / (last - first);
	}


	std::vector<ToneReading> toneTrack(const std::vector<float>& signal, int rate, double from, double to, double window, double hop)
	{
		std::vector<ToneReading> readings;
		const std::size_t count = sampleAt(window, rate);
		// Start times accumulate hop in floating point, and each reading is stamped at its
		// window's centre; the loop stops once a full window passes `to` or the signal's end.
		for (double start = std::max(from, 0.0); start + window <= to; start += hop)
		{
			const std::size_t begin = sampleAt(start, rate);
			if (begin + count > signal.size())
				break;
			readings.push_back({ start + window / 2.0, toneFrequency(signal, begin, count, rate) });
		}
		return readings;
	}


	double frequencySlope(const std::vector<ToneReading>& readings)
	{
		// The standard least-squares slope (nΣtf − ΣtΣf) / (nΣt² − (Σt)²) over tonal readings
		// only; fewer than two, or all at one time, give 0.
		double n = 0.0, st = 0.0, sf = 0.0, stt = 0.0, stf = 0.0;
		for (const ToneReading& r : readings)
		{
			if (r.mFrequency <= 0.0)
				continue;
			n += 1.0;
			st += r.mTime;
			sf += r.mFrequency;
			stt += r.mTime * r.mTime;
			stf += r.mTime * r.mFrequency;
		}
		const double d = n * stt - st * st;
		return n >= 2.0 && d > 0.0 ? (n * stf - st * sf) / d : 0.0;
	}


	bool findSpeedStep(const std::vector<ToneReading>& readings, double from, double& at, double lag, double ratio)
	{
		std::size_t earlier = 0;
		for (std::size_t i = 0; i < readings.size(); ++i)
		{
			const ToneReading& r = readings[i];
			// The reading nearest to `lag` before this one.
			while (earlier + 1 < i && std::fabs(readings[earlier + 1].mTime - (r.mTime - lag)) <= std::fabs(readings[earlier].mTime - (r.mTime - lag)))
				++earlier;
			// Skips readings before `from`, quiet ones on either side, and pairs less than half
			// the lag apart, as at the start where no earlier reading is far enough back.
			if (r.mTime < from || r.mFrequency <= 0.0 || earlier >= i || readings[earlier].mFrequency <= 0.0 ||
				r.mTime - readings[earlier].mTime < lag / 2.0)
				continue;
			// The change is relative: 400 Hz against 300 Hz is 0.33, above the default 0.1.
			if (std::fabs(r.mFrequency / readings[earlier].mFrequency - 1.0) > ratio)
			{
				at = r.mTime;
				return true;
			}
		}
		return false;
	}


	bool findSilence(const OutputAudio& audio, double from, double to, double hold, Silence& silence)
	{
		const std::size_t frames = std::min(audio.mLeft.size(), audio.mRight.size());
		// The silence must begin before `to` but may run on past it to the end of the output.
		const std::size_t last = std::min(frames, sampleAt(to, audio.mRate));
		// At least one frame, so a zero hold still needs one silent frame.
		const std::size_t needed = std::max<std::size_t>(sampleAt(hold, audio.mRate), 1);
		std::size_t i = sampleAt(from, audio.mRate);
		while (i < last)
		{
			if (audio.mLeft[i] != 0.0f || audio.mRight[i] != 0.0f)
			{
				++i;
				continue;
			}
			std::size_t end = i;
			while (end < frames && audio.mLeft[end] == 0.0f && audio.mRight[end] == 0.0f)
				++end;
			if (end - i >= needed)
			{
				silence.mBegin = i;
				silence.mEnd = end;
				return true;
			}
			// The run was too short; frame `end` sounds or lies past the output, so the scan
			// resumes there.
			i = end;
		}
		return false;
	}


	bool positionAtEdge(const std::vector<float>& signal, int rate, const PositionTone& tone, std::size_t edge, bool soundBefore,
		double& position, double span, double window, double hop)
	{
		const std::size_t count = sampleAt(window, rate);
		std::vector<double> places;
		int readings = 0;
		// The small tolerance lets a window that ends exactly at `span` count despite the hop
		// sum's rounding.
		for (double offset = 0.0; offset + window <= span + 1e-9; offset += hop)
		{
			// The window's first frame, and its centre's distance from the edge (negative before it).
			const std::size_t shift = sampleAt(offset, rate);
			if (soundBefore ? edge < shift + count : edge + shift + count > signal.size())
				break;
			const std::size_t begin = soundBefore ? edge - shift - count : edge + shift;
			// Before the edge at offset 0 with a 0.05 s window, begin is edge − 2205 and centre is
			// (−2205 + 1102.5) / 44100 = −0.025 s.
			const double centre = (static_cast<double>(begin) + static_cast<double>(count) / 2.0 - static_cast<double>(edge)) / rate;
			++readings;
			const double frequency = toneFrequency(signal, begin, count, rate);
			if (frequency > 0.0)
				places.push_back(tone.position(frequency) - centre);
		}
		// At least half of the windows must hear the tone.
		if (readings == 0 || places.size() * 2 < static_cast<std::size_t>(readings))
			return false;
		// For an even count this picks the upper of the two middle values without a full sort.
		std::nth_element(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(places.size() / 2), places.end());
		position = places[places.size() / 2];
		return true;
	}


	std::vector<double> clickOnsets(const std::vector<float>& signal, int rate, double from, double to, float threshold, double gap)
	{
		std::vector<double> onsets;
		const std::size_t begin = sampleAt(from, rate);
		const std::size_t end = std::min(signal.size(), sampleAt(to, rate));
		const std::size_t quiet = sampleAt(gap, rate);
		// Counted from the window's start, so a click already sounding there is not taken for an onset.
		std::size_t below = 0;
		for (std::size_t i = begin; i < end; ++i)
		{
			if (std::fabs(signal[i]) > threshold)
			{
				// An onset needs `quiet` samples below threshold just before it: 4410 at the
				// default 0.1 s and 44100 Hz.
				if (below >= quiet)
					onsets.push_back(static_cast<double>(i) / rate);
				below = 0;
			}
			else
				++below;
		}
		return onsets;
	}


	double medianInterval(const std::vector<double>& times)
	{
		if (times.size() < 2)
			return 0.0;
		std::vector<double> intervals;
		for (std::size_t i = 1; i < times.size(); ++i)
			intervals.push_back(times[i] - times[i - 1]);
		// For an even count this takes the upper middle interval; intervals 0.5, 0.6, 0.5, 0.7
		// give 0.6.
		std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2), intervals.end());
		return intervals[intervals.size() / 2];
	}
}
