// Tracks made, initialised and destroyed off the main thread while the main
// thread does what it does every frame with objects, links and services: a
// block of the manual backend, the core's update (the audio service reclaims
// the deletion queue there), links made to and dropped from loaded objects,
// an object destroyed under its links, service look-ups. Under the thread
// sanitizer any state that the two threads share unguarded shows as a race.

#include "tests/audio/playerfixtures.h"

#include "platform/audio/audioservice.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/device/moxelpreviewservice.h"
#include "module/framework/latestslot.h"
#include "module/framework/objectptr.h"
#include "platform/core/resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace skev;
using namespace skev::test;

namespace
{
	using TrackPtr = std::unique_ptr<MoxelDVSAudioFile>;

	// A hang guard for the loops below, not a timing goal.
	constexpr auto hangGuard = std::chrono::seconds(120);

	// A started project with the player scene (and the loader when a default track is given).
	class TrackProject
	{
	public:
		explicit TrackProject(bool withLoader)
		{
			std::string message;
			mStarted = mProject.start(message);
			EXPECT_TRUE(mStarted) << message;
			std::string defaultTrack;
			if (withLoader)
				defaultTrack = track("default.wav", AudioFormat::Wav);
			if (!mStarted)
				return;
			mAudioService = mProject.mCore.getService<audio::AudioService>();
			mLoaded = mProject.load(mProject.write("scene.json", playerScene(defaultTrack)), message);
			EXPECT_TRUE(mLoaded) << message;
		}

		// A click track of a second in the project folder.
		std::string track(const std::string& name, AudioFormat format)
		{
			const std::string path = mProject.mDir.file(name);
			utility::ErrorState error;
			EXPECT_TRUE(writeAudioFile(path, format, makeClickTrack(120.0, playerRate, 1.0), 1, playerRate, error)) << error.toString();
			return path;
		}

		// One main-thread frame (see the file comment).
		void frame()
		{
			mProject.nodeManager().process(mInput, mOutput);
			mProject.mCore.update(mUpdate);

			ResourceManager& resources = *mProject.mCore.getResourceManager();
			std::vector<rtti::ObjectPtr<rtti::Object>> links;
			for (const char* id : { "RIAA", "Deck", "Player" })
			{
				links.push_back(resources.findObject(id));
				EXPECT_NE(links.back(), nullptr) << id;
				links.push_back(links.back());
			}
			auto doomed = std::make_unique<Resource>();
			rtti::ObjectPtr<rtti::Object> first(doomed.get());
			rtti::ObjectPtr<rtti::Object> second(first);
			doomed.reset();
			EXPECT_EQ(first, nullptr);
			EXPECT_EQ(second, nullptr);

			EXPECT_EQ(mProject.mCore.getService<audio::AudioService>(), mAudioService);
			EXPECT_NE(mProject.mCore.findService(rttr::type::get<MoxelPreviewService>()), nullptr);
		}

		// Links a track that reached the main thread, reads it, and destroys it under its link.
		static void linkAndDrop(TrackPtr track)
		{
			rtti::ObjectPtr<MoxelDVSAudioFile> link(track.get());
			EXPECT_EQ(track->getPointerCount(), 1);
			EXPECT_TRUE(link->isValid());
			EXPECT_EQ(link->getOverview().size(), 144u);
			track.reset();
			EXPECT_EQ(link, nullptr);
		}

		PlayerProject mProject{ manualAudio() };
		bool mStarted = false;
		bool mLoaded = false;

	private:
		Channels mInput = silentInput();
		Channels mOutput;
		std::function<void(double)> mUpdate = [](double) {};
		audio::AudioService* mAudioService = nullptr;
	};
}


TEST(TrackThreads, AWorkerMakesInitialisesAndDropsTracksWhileTheMainThreadLinksObjects)
{
	TrackProject project(false);
	ASSERT_TRUE(project.mLoaded);
	const std::size_t linksBefore = rtti::ObjectPtrManager::get().size();
	struct Case { std::string path; bool valid; };
	const std::vector<Case> cases = {
		{ project.track("a.wav", AudioFormat::Wav), true },
		{ project.track("b.flac", AudioFormat::Flac), true },
		{ project.track("c.mp3", AudioFormat::Mp3), true },
		{ project.mProject.write("junk.wav", "no audio in here"), false },
		{ project.mProject.mDir.file("missing.wav"), false },
	};

	// The worker: every case a few times, a cancelled init each round; every
	// valid track but one per round is dropped on the worker, that one is parked
	// for the main thread (a track parked before and not taken goes on the worker).
	LatestSlot<TrackPtr> parked;
	std::atomic<int> wrong{ 0 };
	std::atomic<bool> done{ false };
	std::thread worker([&] {
		const std::atomic<bool> cancel{ true };
		for (int round = 0; round < 4; ++round)
		{
			for (const Case& c : cases)
			{
				utility::ErrorState error;
				auto track = std::make_unique<MoxelDVSAudioFile>(project.mProject.mCore, c.path);
				if (track->init(error) != c.valid || track->isValid() != c.valid || error.hasErrors() == c.valid)
					++wrong;
				if (&c == &cases[static_cast<std::size_t>(round) % 3])
					parked.put(std::move(track));
			}
			utility::ErrorState error;
			auto cancelled = std::make_unique<MoxelDVSAudioFile>(project.mProject.mCore, cases[0].path);
			cancelled->mCancel = &cancel;
			if (cancelled->init(error) || cancelled->getAudio() != nullptr)
				++wrong;
		}
		done = true;
	});

	// The main thread runs frames until the worker is done and a track of its has come over.
	int taken = 0;
	const auto start = std::chrono::steady_clock::now();
	while ((!done || taken == 0) && std::chrono::steady_clock::now() - start < hangGuard)
	{
		project.frame();
		TrackPtr track;
		if (parked.take(track))
		{
			TrackProject::linkAndDrop(std::move(track));
			++taken;
		}
	}
	worker.join();
	EXPECT_GT(taken, 0);
	EXPECT_EQ(wrong, 0) << "a track's init did not give the expected outcome";

	// Every buffer that the worker handed over is reclaimed once two more blocks have passed.
	project.frame();
	project.frame();
	EXPECT_EQ(project.mProject.nodeManager().getDeletionQueue().sizeApprox(), 0u);
	EXPECT_EQ(rtti::ObjectPtrManager::get().size(), linksBefore);
}


TEST(TrackThreads, TheLoadersWorkerWhileFramesRunAndTracksPlay)
{
	TrackProject project(true);
	ASSERT_TRUE(project.mLoaded);
	auto* loader = project.mProject.find<LoadAudioFileComponentInstance>("Deck");
	ASSERT_NE(loader, nullptr);
	const std::vector<std::string> paths = {
		project.track("a.wav", AudioFormat::Wav),
		project.track("b.flac", AudioFormat::Flac),
		project.track("c.mp3", AudioFormat::Mp3),
	};
	const std::string lastPath = project.track("last.wav", AudioFormat::Wav);

	// Requests come faster than loads finish, except every third, which the main
	// thread waits for: the worker drops the tracks of cancelled loads, the slot
	// drops a track that a newer one replaced, and the main thread selects the
	// tracks it takes (the one playing before goes) while its blocks play them.
	auto arrived = std::make_shared<LatestSlot<TrackPtr>>();
	const auto park = [arrived](TrackPtr track) { arrived->put(std::move(track)); };
	int selected = 0;
	// Frames, selecting what arrives; with a path, until a track of that path is selected.
	const auto framesUntil = [&](const std::string& path) {
		const auto start = std::chrono::steady_clock::now();
		bool reached = path.empty();
		do
		{
			project.frame();
			TrackPtr track;
			if (!arrived->take(track))
				continue;
			const bool wanted = track->mPath == path;
			utility::ErrorState error;
			EXPECT_TRUE(loader->select(std::move(track), error)) << error.toString();
			++selected;
			reached = reached || wanted;
		}
		while (!reached && std::chrono::steady_clock::now() - start < hangGuard);
	};
	for (std::size_t request = 0; request < 12; ++request)
	{
		const std::string& path = paths[request % paths.size()];
		loader->loadAsync(path, park);
		framesUntil(request % 3 == 2 ? path : std::string());
	}

	// The last request is never replaced: its track arrives and plays.
	loader->loadAsync(lastPath, park);
	framesUntil(lastPath);
	ASSERT_EQ(loader->getFile()->mPath, lastPath);
	EXPECT_GE(selected, 5);
	// The player keeps its position across tracks: start this one from its beginning.
	loader->getPlayer()->setSamplePosition(0);
	for (int frame = 0; frame < 3; ++frame)
		project.frame();
	EXPECT_TRUE(loader->getPlayer()->getPlaying());
	EXPECT_GT(loader->getPlayer()->getSamplePosition(), 0u) << "the blocks play the worker's track";
}
