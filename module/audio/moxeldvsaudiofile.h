#pragma once
// One loaded track: its tags, its decoded audio, its estimated tempo, a
// 144-value overview waveform of the whole track and a finer head waveform
// (256 values per "HeadDuration" seconds) from which the player page shows a
// window around the play position.
//
// The track loader builds it on its worker thread, applies the analysis
// settings and calls init once; afterwards it moves to the main thread by
// ownership transfer and is never shared while it changes. The decoded buffer
// is owned through the audio hand-over, so destroying a track on any thread
// (the loader's worker destroys tracks too) never frees samples the audio
// thread may still be reading.
//
// A track is one of the objects that may live off the main thread (see
// platform/rtti/object.h): there it touches nothing shared but the audio
// service look-up (platform/core/core.h), the node manager's sample rate
// (fixed at its construction), the deletion queue, the logger, the
// decoder's guarded open and the load's stage (atomics, below). No object
// link may aim at a track before it has reached the main thread.
//
// The services only at the edges: the constructors look the audio service
// up, and init reads the file with nothing of it in hand. init asks the node
// manager's rate before the decode and hands the decoded samples to an
// audio resource (bound to the deletion queue) after the last read. A loader
// whose load may outlive it (one stuck in a read of a stalled drive) builds
// the track inside a ServiceGate and gives it the gate: the two steps of
// init then run inside it too, and fail, touching nothing, once the gate is
// closed. A track without samples touches nothing shared when destroyed.
//
// init refuses, with a message: no path, nothing at the path, a file whose
// tags could not be read for an I/O error ("I/O error reading audio file
// '<path>'": nothing more is read from it), an inverted BPM range, a head
// duration that is not above 0, anything the decoder refuses (a directory,
// an empty, truncated or corrupt file, a file without audio in its first
// 64 MiB, more than two channels), a buffer without channels or sample rate,
// a cancelled load or a closed gate, a lack of memory at any step ("Not
// enough memory to decode audio file '<path>'"). Only channel 0 is
// analysed, and the tempo over at most the first four minutes.
//
// A load costs about as much as its decoding: the tempo analysis runs on a
// second thread (joined before init returns) and reads channel 0 in place as
// it is decoded; the waveforms, which depend on the whole length, are drawn
// once the decode ends, while the analysis finishes. The results are those of
// the analysis of the whole decoded channel.
//
// Cancelling: the loader may hand init a flag that another thread sets; the
// decode checks it at every chunk, the tempo analysis at every block it reads,
// the waveforms before each of them, and init then fails, leaving no audio.
//
// Telling: the loader may hand init a LoadStage, where init stores each step as
// it begins and the decoder whether it waits for a read of the file, so that
// a loader that leaves a load running can say what it was doing.

#include "platform/audio/audiofileresource.h"
#include "module/audio/audiotag.h"
#include "platform/core/resource.h"

#include <glm/vec2.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace skev
{
	class Core;
	namespace audio
	{
		class AudioService;
	}

	// Lets work on another thread reach the services only while their owner says
	// they are up: each reach runs inside pass, which holds the gate open while
	// it runs; close waits for a pass under way (never for a read: none is made
	// inside) and turns every later one away. Any thread.
	class ServiceGate
	{
	public:
		// Runs `reach` while the gate is open; false, without running it, once closed.
		// What `reach` throws leaves pass (the gate is let go first).
		template <typename F>
		bool pass(F&& reach)
		{
			std::lock_guard<std::mutex> lock(mMutex);
			if (!mOpen)
				return false;
			reach();
			return true;
		}

		void close()
		{
			std::lock_guard<std::mutex> lock(mMutex);
			mOpen = false;
		}

	private:
		std::mutex mMutex;
		bool mOpen = true;
	};

	// What a track's load is doing, for a thread that must say why the load has not
	// ended. The load's thread stores each step as it begins (the loader the tags,
	// init the rest), the decoder its activity while the step is Decoding: single
	// atomic stores, no lock. Any thread reads it.
	struct LoadStage
	{
		enum class Step
		{
			ReadingTags,
			Decoding,
			DrawingWaveforms,
			AnalysingTempo,
			HandingOver
		};

		// load's thread: the step begins with the decoder's activity at its start, stored
		// first, so that a reader that sees the step sees nothing of an earlier one.
		void begin(Step step)
		{
			mDecode.store(audio::DecodeActivity::Opening, std::memory_order_relaxed);
			mStep.store(step, std::memory_order_release);
		}

		std::atomic<Step> mStep { Step::ReadingTags };
		std::atomic<audio::DecodeActivity> mDecode { audio::DecodeActivity::Opening };
	};


	class MoxelDVSAudioFile : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// Reads the tags of the file at `path` (any thread). Never fails, but for
		// std::bad_alloc when memory runs out.
		MoxelDVSAudioFile(Core& core, const std::string& path);

		// Takes the given tags instead of reading the file.
		MoxelDVSAudioFile(Core& core, const std::string& path, const AudioTag& tag);

		// Hands the decoded buffer over to the audio thread for release (any thread).
		~MoxelDVSAudioFile() override;

		// Decodes and analyses the track; false with a message, also when memory runs
		// out at any step. Called at most once.
		bool init(utility::ErrorState& errorState) override;

		bool isValid() const { return mValid; }
		const std::vector<float>& getOverview() const { return mOverview; }
		const glm::vec2& getOverviewRange() const { return mOverviewRange; }
		const std::vector<float>& getHeadWaveform() const { return mHeadWaveform; }
		const AudioTag& getTag() const { return mTag; }
		// 0 when the estimator found no tempo.
		float getEstimatedBPM() const { return mEstimatedBPM; }
		// The decoded samples and their rate; null unless init succeeded.
		audio::AudioFileResource* getAudio() const { return mAudio.get(); }

		float mHeadDuration = 3.0f;					///< Property: "HeadDuration", seconds covered by 256 head values
		std::string mPath;							///< Property: "Path"
		glm::vec2 mBPMRange = { 70.0f, 200.0f };	///< Property: "BPMRange", x = slowest, y = fastest
		int mBeatsPerBar = 4;						///< Property: "BeatsPerBar"
		bool mCenterBPM = true;						///< Property: "CenterBPM", favour the middle of the range (else 130)
		// Most frames the decoded audio may hold (0: no limit); the loader sets
		// it from its track-length cap so that a file whose tags understate its
		// length is still refused while it decodes. Not a data-file property.
		std::uint64_t mMaxFrameCount = audio::AudioFileResource::defaultMaxFrameCount;
		// When set (any thread) while init runs, init stops at its next check and fails
		// ("Analysis of track '<path>' was cancelled" or the decoder's message). Null: never.
		// Not a data-file property.
		const std::atomic<bool>* mCancel = nullptr;
		// When set, init reaches the audio service only through it (see above). Null:
		// directly. Not a data-file property.
		ServiceGate* mServiceGate = nullptr;
		// When set, init tells its steps there (see above). Null: nothing is told. Not a
		// data-file property.
		LoadStage* mStage = nullptr;

	private:
		// init's steps; std::bad_alloc may leave them.
		bool decodeAndAnalyse(utility::ErrorState& errorState);
		// The checks before anything is decoded: the path, the file, its tags' read, the settings.
		bool checkRequest(utility::ErrorState& errorState) const;
		// Gives the samples to an audio resource inside the gate; false, leaving them, once it is closed.
		bool handOver(audio::MultiSampleBuffer&& samples, float rate);
		// The overview and the head waveform of channel 0, each skipped once a cancel is asked.
		void drawWaveforms(const std::vector<float>& samples, float rate);
		bool cancelRequested() const;
		// Stores the step in mStage, when there is one.
		void begin(LoadStage::Step step);
		// True, with a message and without the audio, when the cancel flag is set.
		bool cancelled(utility::ErrorState& errorState);
		// Runs `reach` through the gate, or at once without one; false when the gate is closed.
		template <typename F>
		bool reachServices(F&& reach)
		{
			if (mServiceGate == nullptr)
			{
				reach();
				return true;
			}
			return mServiceGate->pass(std::forward<F>(reach));
		}

		std::unique_ptr<audio::AudioFileResource> mAudio;
		std::vector<float> mOverview;
		glm::vec2 mOverviewRange = { 0.0f, 1.0f };
		std::vector<float> mHeadWaveform;
		glm::vec2 mHeadRange = { 0.0f, 1.0f };
		audio::AudioService* mAudioService = nullptr;
		AudioTag mTag;
		float mEstimatedBPM = 0.0f;
		bool mValid = false;
	};
}
