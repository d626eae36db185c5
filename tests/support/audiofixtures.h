#pragma once
// Audio fixtures that tests make for themselves: generated signals (clicks,
// simple drum patterns, sine tones, silence), written with libsndfile in the
// formats the device lists, tagged through TagLib's property interface, in a
// scratch folder that is removed with its contents.
//
// Signals are mono float vectors at the given rate; `toChannels` interleaves
// copies of a mono signal for multi-channel files. Generators are
// deterministic: the same arguments give the same samples.

#include "module/framework/errorstate.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace skev::test
{
	// --- Signals ---

	// A broadband click (a 10 ms decaying noise burst) on every beat. The first
	// click starts at sample 0; beat k starts at round(k × 60 × rate / bpm).
	std::vector<float> makeClickTrack(double bpm, int sampleRate, double seconds, float amplitude = 0.8f);

	// A four-beat pattern: kick on beats 1 and 3, snare on 2 and 4, closed hat on
	// every eighth note. The seed changes the noise of the snare and the hats.
	std::vector<float> makeDrumPattern(double bpm, int sampleRate, double seconds, unsigned seed = 1);

	// A sine tone.
	std::vector<float> makeSine(double frequency, int sampleRate, double seconds, float amplitude = 0.5f);

	// Digital silence.
	std::vector<float> makeSilence(int sampleRate, double seconds);

	// Interleaves `channels` copies of a mono signal.
	std::vector<float> toChannels(const std::vector<float>& mono, int channels);

	// --- Files ---

	enum class AudioFormat
	{
		Wav,		// 16-bit PCM
		WavFloat,	// 32-bit float
		Aiff,		// 16-bit PCM
		Caf,		// 16-bit PCM
		Flac,		// 16-bit
		Ogg,		// Vorbis
		Mp3			// MPEG layer III
	};

	// The format for a file name's extension ("wav", "aif", "aiff", "caf",
	// "flac", "fla", "ogg", "oga", "mp3", any letter case). False when unknown.
	bool audioFormatFromPath(const std::string& path, AudioFormat& format);

	// Writes interleaved samples. Fails with a message naming the path.
	bool writeAudioFile(const std::string& path, AudioFormat format, const std::vector<float>& interleaved,
		int channels, int sampleRate, skev::utility::ErrorState& error);

	// Writes interleaved samples in the format given by the path's extension.
	bool writeAudioFile(const std::string& path, const std::vector<float>& interleaved,
		int channels, int sampleRate, skev::utility::ErrorState& error);

	// Property name (TagLib's names: "TITLE", "ARTIST", "BPM", "INITIALKEY", …) to its values.
	using TagProperties = std::map<std::string, std::vector<std::string>>;

	// Sets the properties on an existing audio file through TagLib's property
	// interface and saves it; other properties stay. Fails when TagLib can't open
	// the file, refuses a property or can't save.
	bool writeTags(const std::string& path, const TagProperties& properties, skev::utility::ErrorState& error);

	// --- Odd and large files ---

	// `count` bytes of deterministic noise.
	std::string makeNoiseBytes(std::size_t count, unsigned seed = 1);

	// A file of `size` bytes: the prefix, then a hole that reads as zeros and
	// takes no disk. Fails with a message naming the path.
	bool writeSparseFile(const std::string& path, const std::string& prefix, std::uint64_t size,
		skev::utility::ErrorState& error);

	// Adds a cover picture of `bytes` bytes (noise, as a JPEG) to the file's main
	// tag: ID3v2 for MP3, WAV and AIFF, a picture block for FLAC, a picture
	// comment for Ogg. Fails when TagLib can't open or save the file.
	bool addPicture(const std::string& path, std::size_t bytes, skev::utility::ErrorState& error);

	// Makes the Xing or Info header of an MP3's first frame understate the
	// length: its frame count becomes a `divisor`-th of what it was. Fails
	// when there is no such header or it holds no count.
	bool understateMp3Length(const std::string& path, std::uint32_t divisor, skev::utility::ErrorState& error);

	// An ID3v2.3 tag of `count` small user-defined text frames (TXXX, about 21
	// bytes each): a tag that is a crowd of tiny frames.
	std::string makeCrowdedId3v2Tag(std::size_t count);

	// Writes copies of `unit` filling `bytes` bytes (the last cut short where they
	// don't divide), then `tail`, a piece at a time: nothing the size of the whole
	// is held. Fails with a message naming the path.
	bool writeRepeatedFile(const std::string& path, const std::string& unit, std::uint64_t bytes, const std::string& tail,
		skev::utility::ErrorState& error);

	// Bytes the calling thread, or the whole process, has read from files and
	// pipes so far (the kernel's count); -1 when the count can't be read.
	long long threadReadBytes();
	long long processReadBytes();

	// --- Scratch folder ---

	// A file's whole content; empty when it can't be read.
	std::string readText(const std::string& path);

	// Replaces the file's content with the text.
	void writeText(const std::string& path, const std::string& text);

	// A fresh folder below the system's temporary folder, removed with everything
	// in it when the object goes.
	class ScratchDir
	{
	public:
		ScratchDir();
		~ScratchDir();
		ScratchDir(const ScratchDir&) = delete;
		ScratchDir& operator=(const ScratchDir&) = delete;

		const std::string& path() const { return mPath; }

		// The path of a name inside the folder.
		std::string file(const std::string& name) const;

	private:
		std::string mPath;
	};
}
