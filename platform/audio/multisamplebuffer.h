#pragma once
// Decoded audio: one vector of float samples per channel, all of one length.
// Owned through a SafeOwner when the audio thread reads it; destroyed
// directly (no virtual destructor).

#include <cstddef>
#include <vector>

namespace skev::audio
{
	class MultiSampleBuffer
	{
	public:
		MultiSampleBuffer() = default;
		MultiSampleBuffer(int channelCount, std::size_t size) { resize(channelCount, size); }

		std::vector<std::vector<float>> mChannels;

		int getChannelCount() const { return static_cast<int>(mChannels.size()); }
		// Samples per channel (of the first channel; 0 without channels).
		std::size_t getSize() const { return mChannels.empty() ? 0 : mChannels.front().size(); }

		void resize(int channelCount, std::size_t size)
		{
			mChannels.resize(channelCount > 0 ? static_cast<std::size_t>(channelCount) : 0);
			for (auto& channel : mChannels)
				channel.resize(size, 0.0f);
		}
		void clear() { mChannels.clear(); }

		std::vector<float>& operator[](std::size_t channel) { return mChannels[channel]; }
		const std::vector<float>& operator[](std::size_t channel) const { return mChannels[channel]; }
	};
}
