#pragma once
// Synchronous same-thread notification. A signal calls its outgoing signals
// and slots in one pass, in connection order, then its plain listeners.
// Either side unlinks itself when destroyed. Neither side can be copied or
// moved: the other side keeps its address.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace skev
{
	template <typename T> class Slot;

	template <typename T>
	class Signal
	{
	public:
		enum EKind : uint8_t { Incoming = 0, Outgoing = 1, SlotTarget = 2 };
		struct Data
		{
			void* mTarget = nullptr;
			uint8_t mKind = 0;
		};

		Signal() = default;
		Signal(const Signal&) = delete;
		Signal& operator=(const Signal&) = delete;
		Signal(Signal&&) = delete;
		Signal& operator=(Signal&&) = delete;
		~Signal();

		// Raises the signal on the calling thread.
		void trigger(T value);
		void operator()(T value) { trigger(value); }

		// Connects a slot; connecting twice makes it run twice per raise.
		void connect(Slot<T>& slot);

		// Adds a plain listener that lives as long as the signal.
		void connect(const std::function<void(T)>& listener);

		// Forwards every raise of this signal to the other signal.
		void connect(Signal<T>& other);

	private:
		friend class Slot<T>;
		void removeFirst(void* target, uint8_t kind);

		std::vector<Data> mConnections;
		std::unique_ptr<std::vector<std::function<void(T)>>> mListeners;
	};


	template <typename T>
	class Slot
	{
	public:
		Slot() = default;
		explicit Slot(std::function<void(T)> function) : mFunction(std::move(function)) {}
		Slot(const Slot&) = delete;
		Slot& operator=(const Slot&) = delete;
		Slot(Slot&&) = delete;
		Slot& operator=(Slot&&) = delete;
		~Slot() { disconnect(); }

		// Removes every connection of this slot on both sides.
		void disconnect();

		void setFunction(std::function<void(T)> function) { mFunction = std::move(function); }
		void trigger(T value) { if (mFunction) mFunction(value); }

	private:
		friend class Signal<T>;
		std::function<void(T)> mFunction;
		std::vector<Signal<T>*> mSignals;
	};


	// --- Signal ---

	template <typename T>
	Signal<T>::~Signal()
	{
		for (const Data& d : mConnections)
		{
			switch (d.mKind)
			{
			case SlotTarget:
			{
				auto& signals = static_cast<Slot<T>*>(d.mTarget)->mSignals;
				auto it = std::find(signals.begin(), signals.end(), this);
				if (it != signals.end())
					signals.erase(it);
				break;
			}
			case Outgoing:
				static_cast<Signal<T>*>(d.mTarget)->removeFirst(this, Incoming);
				break;
			case Incoming:
				static_cast<Signal<T>*>(d.mTarget)->removeFirst(this, Outgoing);
				break;
			default:
				break;
			}
		}
	}


	template <typename T>
	void Signal<T>::removeFirst(void* target, uint8_t kind)
	{
		auto it = std::find_if(mConnections.begin(), mConnections.end(),
			[&](const Data& d) { return d.mTarget == target && d.mKind == kind; });
		if (it != mConnections.end())
			mConnections.erase(it);
	}


	template <typename T>
	void Signal<T>::trigger(T value)
	{
		const size_t count = mConnections.size();
		for (size_t i = 0; i < count && i < mConnections.size(); ++i)
		{
			const Data d = mConnections[i];
			if (d.mKind == Outgoing)
				static_cast<Signal<T>*>(d.mTarget)->trigger(value);
			else if (d.mKind == SlotTarget)
				static_cast<Slot<T>*>(d.mTarget)->trigger(value);
		}
		if (mListeners)
		{
			const size_t listenerCount = mListeners->size();
			for (size_t i = 0; i < listenerCount; ++i)
				(*mListeners)[i](value);
		}
	}


	template <typename T>
	void Signal<T>::connect(Slot<T>& slot)
	{
		mConnections.push_back({ &slot, SlotTarget });
		slot.mSignals.push_back(this);
	}


	template <typename T>
	void Signal<T>::connect(const std::function<void(T)>& listener)
	{
		if (!mListeners)
			mListeners = std::make_unique<std::vector<std::function<void(T)>>>();
		mListeners->push_back(listener);
	}


	template <typename T>
	void Signal<T>::connect(Signal<T>& other)
	{
		mConnections.push_back({ &other, Outgoing });
		other.mConnections.push_back({ this, Incoming });
	}


	// --- Slot ---

	template <typename T>
	void Slot<T>::disconnect()
	{
		for (size_t i = mSignals.size(); i-- > 0;)
		{
			if (i >= mSignals.size())
				continue;
			Signal<T>* signal = mSignals[i];
			auto& connections = signal->mConnections;
			auto it = std::find_if(connections.begin(), connections.end(),
				[&](const typename Signal<T>::Data& d) { return d.mTarget == this && d.mKind == Signal<T>::SlotTarget; });
			if (it == connections.end())
				continue;
			connections.erase(it);
			auto own = std::find(mSignals.begin(), mSignals.end(), signal);
			if (own != mSignals.end())
				mSignals.erase(own);
		}
	}
}
