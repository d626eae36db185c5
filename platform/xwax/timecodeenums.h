#pragma once
// Settings of the timecode input: the control signal, the record speed and
// whether the timecode steers the player. Registered with reflection under
// their qualified names, values by the names listed here.

#include <cstdint>
#include <string>
#include <vector>

namespace skev::audio
{
	// Timecode signals the decoder reads: only our own 1 kHz quadrature signal.
	enum class ETimecodeContol : uint8_t
	{
		Moxel1k = 0		// "Moxel 1 kHz"
	};

	// Record speed the control record turns at.
	enum class ETimeCodeSpeed : uint8_t
	{
		RPM33 = 0,		// "33 RPM"
		RPM45 = 1,		// "45 RPM"
		RPM78 = 2		// "78 RPM"
	};

	// What the timecode input does.
	enum class ETimecodeMode : uint8_t
	{
		PassThrough = 0,	// "PassThrough": the input is heard as it is
		Timecode = 1		// "Timecode": the timecode steers the player
	};

	// Display names of the record speeds and control signals, in value order (a
	// name's index is its value). Built once from the reflected enums; any thread.
	const std::vector<std::string>& tcRPMtoList();
	const std::vector<std::string>& tcControlToList();
}
