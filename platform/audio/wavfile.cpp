/*
 * Checks that libsndfile accepts float WAV at these settings, opens the file with POSIX open so
 * errno gives the failure reason on this thread, then hands the descriptor to libsndfile to write
 * the header.
 */
#include "platform/audio/wavfile.h"

#include "module/framework/stringutils.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace skev::audio
{
	SNDFILE* createFloatWav(const std::string& path, int channels, int sampleRate, std::string& reason)
	{
		SF_INFO info {};
		info.samplerate = sampleRate;
		info.channels = channels;
		info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
		if (sf_format_check(&info) == SF_FALSE)
		{
			reason = utility::stringFormat("no float WAV of %d channels at %d Hz", channels, sampleRate);
			return nullptr;
		}
		// Mode 0644 is further reduced by the process umask; O_TRUNC empties an existing file.
		const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (descriptor < 0)
		{
			reason = utility::errorText(errno);
			return nullptr;
		}
		// The file takes the descriptor, and closes it also when the open fails.
		SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
		if (file == nullptr)
			reason = "its WAV header could not be written";
		return file;
	}
}
