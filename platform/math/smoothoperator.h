#pragma once
// Critically damped smoothing of a value towards a target: the value moves
// as fast as the smoothing time allows without overshooting, its velocity is
// carried from frame to frame, and its speed never exceeds a maximum. Used
// once per frame on the main thread (level meters, pitch readout, waveform
// window); allocates nothing and keeps no shared state.

#include <algorithm>
#include <cfloat>

namespace skev::math
{
	// Advances value and velocity towards target by deltaTime seconds. After
	// about smoothTime seconds the value has covered most of the distance
	// (critically damped spring with time constant smoothTime / 2). The speed
	// is limited to maxSpeed. A smoothing time or maximum speed of zero or
	// below snaps the value to the target; a time step of zero or below changes nothing.
	// Returns the new value.
	template <typename T>
	T smooth(T& value, const T& target, T& velocity, float deltaTime, float smoothTime, float maxSpeed)
	{
		if (!(deltaTime > 0.0f))
			return value;
		if (!(smoothTime > 0.0f) || !(maxSpeed > 0.0f))
		{
			value = target;
			velocity = T(0);
			return value;
		}

		const float omega = 2.0f / smoothTime;
		const float x = omega * deltaTime;
		const float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);

		// Limit the distance so that the speed stays below maxSpeed.
		const T maxChange = static_cast<T>(std::min(maxSpeed, FLT_MAX / smoothTime) * smoothTime);
		const T change = std::clamp(static_cast<T>(value - target), static_cast<T>(-maxChange), maxChange);
		const T goal = value - change;

		const T temp = (velocity + static_cast<T>(omega) * change) * static_cast<T>(deltaTime);
		velocity = (velocity - static_cast<T>(omega) * temp) * static_cast<T>(decay);
		T next = goal + (change + temp) * static_cast<T>(decay);

		// Never overshoot the target.
		if ((target - value > T(0)) == (next > target))
		{
			next = target;
			velocity = T(0);
		}
		value = next;
		return value;
	}


	class BaseSmoothOperator
	{
	public:
		virtual ~BaseSmoothOperator() = default;
	};


	// A value with its own smoothing state: target, velocity, smoothing time
	// and maximum speed. Copies carry the whole state.
	template <typename T>
	class SmoothOperator : public BaseSmoothOperator
	{
	public:
		SmoothOperator() = default;
		SmoothOperator(const T& value, float smoothTime, float maxSpeed = FLT_MAX) :
			mValue(value), mTarget(value), mSmoothTime(smoothTime), mMaxSpeed(maxSpeed) {}

		// Settles the smoother: the target becomes the value and the velocity 0.
		void init() { mTarget = mValue; mVelocity = T(0); }

		// Jumps to the value at once and stops moving.
		void setValue(const T& value) { mValue = value; mTarget = value; mVelocity = T(0); }

		// Moves towards the target by deltaTime seconds; returns the new value.
		const T& update(const T& target, double deltaTime)
		{
			mTarget = target;
			smooth<T>(mValue, mTarget, mVelocity, static_cast<float>(deltaTime), mSmoothTime, mMaxSpeed);
			return mValue;
		}

		const T& getValue() const { return mValue; }
		const T& getTarget() const { return mTarget; }
		void setTarget(const T& target) { mTarget = target; }
		const T& getVelocity() const { return mVelocity; }

		float getSmoothTime() const { return mSmoothTime; }
		float getMaxSpeed() const { return mMaxSpeed; }

		// The state itself, for callers that advance it with smooth() directly.
		T& value() { return mValue; }
		T& target() { return mTarget; }
		T& velocity() { return mVelocity; }

	private:
		T mValue = T(0);
		T mTarget = T(0);
		T mVelocity = T(0);
		float mSmoothTime = 0.1f;
		float mMaxSpeed = FLT_MAX;
	};
}
