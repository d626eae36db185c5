#include "module/gui/moxeldvsbrowseritems.h"

#include "module/gui/moxeldvsitemfilter.h"
#include "module/skevmoxelpreview.h"
#include "platform/core/logger.h"
#include "module/framework/fileutils.h"
#include "module/framework/parallelfor.h"
#include "module/framework/serialworker.h"
#include "module/framework/stringutils.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_set>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::MoxelDVSBrowserItem, "skev::MoxelDVSBrowserItem");
	SKEV_CLASS(skev::MoxelDVSFileItem, "skev::MoxelDVSFileItem");
	SKEV_CLASS(skev::MoxelDVSDirItem, "skev::MoxelDVSDirItem");
	SKEV_CLASS(skev::MoxelDVSRootItem, "skev::MoxelDVSRootItem");
}

namespace skev
{
	namespace
	{
		// Audio extensions, lower case. Built once, only read afterwards (any thread).
		const std::unordered_set<std::string>& typeMap()
		{
			static const std::unordered_set<std::string> extensions = {
				"wav", "aif", "aiff", "caf", "ogg", "oga", "mp3", "flac", "fla" };
			return extensions;
		}

		// Directory names never listed, lower case: system folders of drives.
		const std::unordered_set<std::string>& excludeMap()
		{
			static const std::unordered_set<std::string> names = {
				"system volume information", "pioneer", "lost+found" };
			return names;
		}

		// The last path component when it may be listed at all: not empty, not hidden.
		bool visibleName(const std::string& path, std::string& name)
		{
			name = utility::getFileName(path);
			return !name.empty() && name[0] != '.';
		}

		// The helpers of the listing worker's listings.
		utility::ThreadBudget& listingHelpers()
		{
			static utility::ThreadBudget budget(MoxelDVSDirItem::tagReaderLimit() - 1);
			return budget;
		}

		// The one thread all listings run on, in turn. Every directory takes its
		// listing back before it goes, so none is left when the worker goes at
		// exit; the helpers' budget, made first, goes after it.
		utility::SerialWorker& listingWorker()
		{
			listingHelpers();
			static utility::SerialWorker worker;
			return worker;
		}
	}

	// --- Item ---

	MoxelDVSBrowserItem::MoxelDVSBrowserItem(std::string&& path) :
		mPath(std::move(path)),
		mName([this] {
			std::string name = utility::getFileName(mPath);
			return name.empty() ? std::string("?") : name;
		}())
	{
	}

	// --- File ---

	MoxelDVSFileItem::MoxelDVSFileItem(std::string&& path) :
		MoxelDVSBrowserItem(std::move(path)),
		mTag(mPath)
	{
	}


	std::string MoxelDVSFileItem::toString(ItemSorter::EType type) const
	{
		switch (type)
		{
		case ItemSorter::EType::TRACK:
			if (mTag.mTitle.empty())
				return mTag.mDisplayName;
			return utility::stringFormat("%s - %s", mTag.mTitle.c_str(), mTag.mArtist.empty() ? "?" : mTag.mArtist.c_str());
		case ItemSorter::EType::ARTIST:
			if (mTag.mArtist.empty())
				return mTag.mDisplayName;
			return utility::stringFormat("%s - %s", mTag.mArtist.c_str(), mTag.mTitle.empty() ? "?" : mTag.mTitle.c_str());
		case ItemSorter::EType::FILE:
			return mName;
		default:
			return mTag.mDisplayName;
		}
	}


	bool MoxelDVSFileItem::supported(const std::string& path)
	{
		std::string name;
		if (!visibleName(path, name))
			return false;
		return typeMap().count(utility::toLower(utility::getFileExtension(name))) > 0;
	}

	// --- Directory ---

	MoxelDVSDirItem::MoxelDVSDirItem(std::string&& path, MoxelDVSDirItem* parent) :
		MoxelDVSBrowserItem(std::move(path)),
		mParent(parent)
	{
	}


	MoxelDVSDirItem::~MoxelDVSDirItem()
	{
		stopListing();
	}


	bool MoxelDVSDirItem::supported(const std::string& path)
	{
		std::string name;
		if (!visibleName(path, name))
			return false;
		utility::toLower(name);
		return excludeMap().count(name) == 0;
	}


	std::vector<MoxelDVSBrowserItem*>* MoxelDVSDirItem::getItems()
	{
		if (!mResolved)
		{
			try
			{
				const auto deadline = std::chrono::steady_clock::now() + listingWait;
				if (mListingCancelled)
				{
					// Cut short when the directory was left: thrown away once it has
					// ended (at once when it never started), failure or not.
					if (mListing.wait_until(deadline) == std::future_status::timeout)
						return nullptr;
					mListing = {};
					mListingCancelled = false;
				}
				if (!mListing.valid())
				{
					if (std::chrono::steady_clock::now() < mRetryAt)
						return nullptr;
					startListing();
				}

				// A deferred task reports "deferred" at once, never "ready": take its
				// result now (which runs it) rather than wait for it frame after frame.
				if (mListing.wait_until(deadline) == std::future_status::timeout)
					return nullptr;

				// get releases the task.
				Listing listing = mListing.get();
				if (listing.mFailed)
				{
					listingFailed(std::move(listing.mError));
					return nullptr;
				}
				mChildren = std::move(listing.mItems);
				mResolved = true;
			}
			catch (const std::exception& exception)
			{
				listingFailed(exception.what());
				return nullptr;
			}
			catch (...)
			{
				listingFailed("unknown exception");
				return nullptr;
			}
		}

		if (!mFiltered)
		{
			ItemFilter::filter(mChildren, mFilterWords, mView);
			mFiltered = true;
			mSorted = false;
		}
		if (!mSorted)
		{
			ItemSorter::sort(mView, mSortType);
			mSorted = true;
		}
		return &mView;
	}


	void MoxelDVSDirItem::startListing()
	{
		// Nothing of ours runs or waits on the worker now: a listing cut short has
		// ended (its future was ready) before a new one starts.
		mCancelled.store(false, std::memory_order_relaxed);
		const std::launch policy = listingPolicy();
		if ((policy & std::launch::async) == std::launch::async)
		{
			auto task = std::make_shared<std::packaged_task<Listing()>>([this] { return runListing(); });
			std::future<Listing> listing = task->get_future();
			if (listingWorker().post(this, [task] { (*task)(); }))
			{
				mListing = std::move(listing);
				mListingPosted = true;
				return;
			}
			if ((policy & std::launch::deferred) != std::launch::deferred)
				throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no listing thread");
		}
		mListing = std::async(std::launch::deferred, [this] { return runListing(); });
	}


	MoxelDVSDirItem::Listing MoxelDVSDirItem::runListing()
	{
		// What resolve throws ends here, on the thread that threw it: only its
		// message crosses to the main thread. An exception object carried across
		// would be freed by whichever thread lets go of it last, through a count
		// kept in the C++ runtime that the thread sanitizer cannot see.
		Listing listing;
		try
		{
			listing.mItems = resolve();
		}
		catch (const std::exception& exception)
		{
			listing.mFailed = true;
			listing.mError = exception.what();
		}
		catch (...)
		{
			listing.mFailed = true;
			listing.mError = "unknown exception";
		}
		return listing;
	}


	void MoxelDVSDirItem::cancelListing()
	{
		if (mResolved || !mListing.valid() || mListingCancelled)
			return;
		// A listing that has ended whole waits for the next visit.
		if (mListing.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
			return;
		mCancelled.store(true, std::memory_order_release);
		if (mListingPosted)
			listingWorker().drop(this);
		mListingCancelled = true;
	}


	int MoxelDVSDirItem::getIndex(const MoxelDVSBrowserItem& item)
	{
		const std::vector<MoxelDVSBrowserItem*>* view = getItems();
		if (view == nullptr)
			return -1;
		for (size_t i = 0; i < view->size(); ++i)
			if ((*view)[i] == &item)
				return static_cast<int>(i);
		return -1;
	}


	void MoxelDVSDirItem::filter(const std::string& text)
	{
		mFilterWords = utility::splitString(text, ' ');
		mFiltered = false;
	}


	void MoxelDVSDirItem::clearFilter()
	{
		mFilterWords.clear();
		mFiltered = false;
	}


	void MoxelDVSDirItem::sort(ItemSorter::EType type)
	{
		mSortType = type;
		mSorted = false;
	}


	void MoxelDVSDirItem::listingFailed(std::string&& message)
	{
		mListing = {};
		// Timed from the failure as the main thread sees it: a listing that takes
		// long to fail is not started again at once.
		mRetryAt = std::chrono::steady_clock::now() + listingRetry;
		mListingFailed = !mReported || message != mReportedError;
		mListingError = std::move(message);
	}


	bool MoxelDVSDirItem::takeListingError(std::string& message)
	{
		if (!mListingFailed)
			return false;
		mListingFailed = false;
		mReported = true;
		mReportedError = mListingError;
		message = std::move(mListingError);
		mListingError.clear();
		return true;
	}


	void MoxelDVSDirItem::retryListing()
	{
		mRetryAt = {};
	}


	int MoxelDVSDirItem::tagReaderLimit()
	{
		static const int limit = [] {
			const int hardware = static_cast<int>(std::thread::hardware_concurrency());
			return std::clamp(hardware - 2, 1, 4);
		}();
		return limit;
	}


	std::unique_ptr<MoxelDVSBrowserItem> MoxelDVSDirItem::makeFileItem(std::string&& path) const
	{
		return std::make_unique<MoxelDVSFileItem>(std::move(path));
	}


	BrowserItemList MoxelDVSDirItem::resolve()
	{
		// The entries in the system's order, with the kind the directory itself
		// reports: a folder of thousands of tracks costs no stat per track. Only
		// entries of unknown kind and links are looked at through stat.
		struct Entry
		{
			std::string mPath;
			unsigned char mKind;
			bool mAudioName;	// named like a supported audio file
		};
		std::vector<Entry> entries;
		DIR* directory = opendir(mPath.c_str());
		if (directory == nullptr)
		{
			Logger::error("Unable to list directory '%s'", mPath.c_str());
			return {};
		}
		int audioNames = 0;
		while (const dirent* entry = readdir(directory))
		{
			if (isCancelled())
				break;
			const char* name = entry->d_name;
			if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
				continue;
			std::string path = mPath + "/" + name;
			const bool audioName = MoxelDVSFileItem::supported(path);
			entries.push_back({ std::move(path), entry->d_type, audioName });
			if (audioName)
				++audioNames;
		}
		closedir(directory);

		// Each entry fills its own slot, on whichever thread takes it; the slots
		// keep the directory's order. No more threads than there are tags to read.
		BrowserItemList slots(entries.size());
		const int threads = std::clamp(std::min(tagReaders(), audioNames), 1, tagReaderLimit());
		utility::parallelFor(entries.size(), threads, listingHelpers(), [this] { return isCancelled(); },
			[this, &entries, &slots](size_t index) {
				Entry& entry = entries[index];
				const bool isDirectory = entry.mKind == DT_DIR ||
					((entry.mKind == DT_UNKNOWN || entry.mKind == DT_LNK) && utility::dirExists(entry.mPath));
				if (isDirectory)
				{
					// An excluded or hidden directory is never tried as a file.
					if (MoxelDVSDirItem::supported(entry.mPath))
						slots[index] = std::make_unique<MoxelDVSDirItem>(std::move(entry.mPath), this);
				}
				else if (entry.mAudioName)
					slots[index] = makeFileItem(std::move(entry.mPath));
			});

		BrowserItemList items;
		items.reserve(slots.size());
		for (std::unique_ptr<MoxelDVSBrowserItem>& slot : slots)
			if (slot != nullptr)
				items.push_back(std::move(slot));
		return items;
	}


	void MoxelDVSDirItem::cancelListings()
	{
		mCancelled.store(true, std::memory_order_release);
		// Children exist only once the listing was taken over: no task writes them.
		for (const std::unique_ptr<MoxelDVSBrowserItem>& child : mChildren)
			if (MoxelDVSDirItem* directory = rttr::rttr_cast<MoxelDVSDirItem*>(child.get()))
				directory->cancelListings();
	}


	void MoxelDVSDirItem::stopListing()
	{
		cancelListings();
		// A listing that waits on the worker is dropped unrun, a running one waited
		// for; a deferred one is dropped unrun with its future.
		if (mListingPosted)
			listingWorker().withdraw(this);
		mListing = {};
	}

	// --- Root ---

	MoxelDVSRootItem::MoxelDVSRootItem(std::string&& path) :
		MoxelDVSDirItem(std::move(path), nullptr),
		mUseDrives(false)
	{
	}


	MoxelDVSRootItem::MoxelDVSRootItem(std::string&& path, const std::vector<std::string>& drives) :
		MoxelDVSDirItem(std::move(path), nullptr),
		mDrives(drives),
		mUseDrives(true)
	{
	}


	MoxelDVSRootItem::~MoxelDVSRootItem()
	{
		// Our resolve reads mDrives: no listing may run once they go.
		stopListing();
	}


	BrowserItemList MoxelDVSRootItem::resolve()
	{
		if (!mUseDrives)
			return MoxelDVSDirItem::resolve();

		BrowserItemList items;
		items.reserve(mDrives.size());
		for (const std::string& drive : mDrives)
		{
			if (isCancelled())
				break;
			if (utility::dirExists(drive))
				items.emplace_back(std::make_unique<MoxelDVSDirItem>(std::string(drive), this));
			else
				Logger::warn("'%s' is not a directory", drive.c_str());
		}
		return items;
	}
}
