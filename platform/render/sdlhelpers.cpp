/*
 * Hides the pointer through SDL, returning early when SDL's video subsystem is not initialised.
 */
#include "platform/render/sdlhelpers.h"

#include <SDL.h>

namespace skev::SDL
{
	void hideCursor()
	{
		if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
			return;
		SDL_ShowCursor(SDL_DISABLE);
	}
}
