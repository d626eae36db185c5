#pragma once
// Something the render service draws into: the render window. Its buffer
// size is its logical pixel size, the size that pages lay themselves out
// in (720 × 720 for the device's window), whatever the display's size.

#include "module/framework/color.h"

#include <glm/glm.hpp>

struct SDL_Renderer;

namespace skev
{
	class IRenderTarget
	{
	public:
		virtual ~IRenderTarget() = default;

		// Width and height in logical pixels.
		virtual glm::ivec2 getBufferSize() const = 0;

		// The colour a render pass starts from.
		virtual const RGBAColorFloat& getClearColor() const = 0;
		virtual void setClearColor(const RGBAColorFloat& color) = 0;

		// Starts a render pass: drawing goes to this target, cleared to the clear colour.
		virtual void beginRendering() = 0;

		// Ends the render pass.
		virtual void endRendering() = 0;

		// The renderer that draws into this target (render layer only).
		virtual SDL_Renderer* getRenderer() const = 0;
	};
}
