#include "platform/core/logger.h"

#include <cstdio>

// The device application is assembled from the framework layer and the
// module as they land; until its start-up sequence exists it only says so.
int main()
{
	std::fprintf(stderr, "moxelpreview: the device application is not built yet (framework and module only)\n");
	return 0;
}
