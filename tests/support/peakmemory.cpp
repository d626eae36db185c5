#include "tests/support/peakmemory.h"

#include <malloc.h>

#include <fstream>
#include <string>

// Present in the sanitizer runtimes: hands their free memory and quarantine back.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace skev::test
{
	namespace
	{
		// The process's peak resident memory in bytes; -1 when unknown.
		std::int64_t peakResident()
		{
			std::ifstream status("/proc/self/status");
			std::string line;
			while (std::getline(status, line))
				if (line.compare(0, 6, "VmHWM:") == 0)
					return std::stoll(line.substr(6)) * 1024;
			return -1;
		}
	}


	PeakMemory::PeakMemory()
	{
#if !defined(__SANITIZE_THREAD__)
		malloc_trim(0);
		if (__sanitizer_purge_allocator != nullptr)
			__sanitizer_purge_allocator();
		std::ofstream reset("/proc/self/clear_refs");
		reset << "5";
		reset.close();
		if (!reset.fail())
			mBaseline = peakResident();
#endif
	}


	std::int64_t PeakMemory::growth() const
	{
		return peakResident() - mBaseline;
	}
}
