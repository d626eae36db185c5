/*
 * Registers the three timecode enumerations with RTTR under their qualified names, each value
 * under its display name. It also builds the cached name lists of speeds and control signals from
 * those registrations.
 */
#include "platform/xwax/timecodeenums.h"

#include "platform/rtti/enumnames.h"
#include "platform/rtti/rtti.h"

RTTR_REGISTRATION
{
	using namespace rttr;
	registration::enumeration<skev::audio::ETimecodeContol>("skev::audio::ETimecodeContol")
	(
		value("Moxel 1 kHz", skev::audio::ETimecodeContol::Moxel1k)
	);
	registration::enumeration<skev::audio::ETimeCodeSpeed>("skev::audio::ETimeCodeSpeed")
	(
		value("33 RPM", skev::audio::ETimeCodeSpeed::RPM33),
		value("45 RPM", skev::audio::ETimeCodeSpeed::RPM45),
		value("78 RPM", skev::audio::ETimeCodeSpeed::RPM78)
	);
	registration::enumeration<skev::audio::ETimecodeMode>("skev::audio::ETimecodeMode")
	(
		value("PassThrough", skev::audio::ETimecodeMode::PassThrough),
		value("Timecode", skev::audio::ETimecodeMode::Timecode)
	);
}

namespace skev::audio
{
	const std::vector<std::string>& tcRPMtoList()
	{
		// Built from the registration on the first call and then kept; static initialisation is
		// thread-safe, so any thread may call it.
		static const std::vector<std::string> names = rtti::getEnumNamesByValue<ETimeCodeSpeed>();
		return names;
	}


	const std::vector<std::string>& tcControlToList()
	{
		static const std::vector<std::string> names = rtti::getEnumNamesByValue<ETimecodeContol>();
		return names;
	}
}
