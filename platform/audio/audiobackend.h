#pragma once
// A source of audio cycles: something that calls NodeManager::process once
// per block, from a thread that then is the audio thread.
//
// Backends: "alsa" (the sound card), "null" (a thread of our own paced by
// the steady clock, no sound card needed) and "manual" (no thread at all:
// the code that calls NodeManager::process is the audio thread).

#include "module/framework/errorstate.h"

namespace skev::audio
{
	class NodeManager;

	class AudioBackend
	{
	public:
		explicit AudioBackend(NodeManager& nodeManager) : mNodeManager(nodeManager) {}
		virtual ~AudioBackend() = default;
		AudioBackend(const AudioBackend&) = delete;
		AudioBackend& operator=(const AudioBackend&) = delete;

		// main thread: opens the device and starts the cycles.
		virtual bool start(skev::utility::ErrorState& errorState) = 0;
		// main thread: stops the cycles and joins the thread; safe to call twice.
		virtual void stop() = 0;
		virtual bool isRunning() const = 0;
		virtual const char* getName() const = 0;

		NodeManager& getNodeManager() const { return mNodeManager; }

	protected:
		NodeManager& mNodeManager;
	};

	// No thread: tests and offline rendering drive NodeManager::process themselves.
	class ManualBackend : public AudioBackend
	{
	public:
		using AudioBackend::AudioBackend;
		bool start(skev::utility::ErrorState&) override { mRunning = true; return true; }
		void stop() override { mRunning = false; }
		bool isRunning() const override { return mRunning; }
		const char* getName() const override { return "manual"; }

	private:
		bool mRunning = false;
	};
}
