#include "module/gui/moxeldvsbrowseritems.h"

#include "platform/core/leftthreads.h"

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

		// The helpers of every drive's listings. Never destroyed: a listing left
		// stuck in a read at the process's end gives its helpers back whenever
		// its read returns.
		utility::ThreadBudget& listingHelpers()
		{
			static utility::ThreadBudget* const budget = new utility::ThreadBudget(MoxelDVSDirItem::tagReaderLimit() - 1);
			return *budget;
		}

		// The listing workers, one per drive. Every directory lets go of its
		// listing when it goes, so at the process's end only listings cut short
		// may still run: the workers wait a little for them to reach their next
		// entry, then leave a listing stuck in a read behind. What a listing
		// reads besides its own object (the name sets, the helpers' budget) is
		// made first, so that it goes after the workers.
		utility::SerialWorkers& listingWorkers()
		{
			typeMap();
			excludeMap();
			listingHelpers();
			static utility::SerialWorkers workers(MoxelDVSDirItem::listingWorkerLimit,
				std::chrono::duration_cast<std::chrono::milliseconds>(MoxelDVSDirItem::listingStopWait),
				{ &utility::countLeftThread, &utility::uncountLeftThread });
			return workers;
		}

		// The listing of the root's drive list: a copy of the list, so that it
		// reads nothing of the root.
		class DriveListing : public MoxelDVSDirListing
		{
		public:
			DriveListing(const std::string& path, MoxelDVSDirItem* root, const std::vector<std::string>& drives) :
				MoxelDVSDirListing(path, root),
				mDrives(drives)
			{
			}

			BrowserItemList resolve() override
			{
				BrowserItemList items;
				items.reserve(mDrives.size());
				for (const std::string& drive : mDrives)
				{
					if (isCancelled())
						break;
					if (utility::dirExists(drive))
						items.emplace_back(std::make_unique<MoxelDVSDirItem>(std::string(drive), mParent));
					else
						Logger::warn("'%s' is not a directory", drive.c_str());
				}
				return items;
			}

		private:
			const std::vector<std::string> mDrives;
		};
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

	// --- Listing ---

	MoxelDVSDirListing::MoxelDVSDirListing(const std::string& path, MoxelDVSDirItem* parent) :
		mPath(path),
		mParent(parent)
	{
	}


	int MoxelDVSDirListing::tagReaders() const
	{
		return MoxelDVSDirItem::tagReaderLimit();
	}


	std::unique_ptr<MoxelDVSBrowserItem> MoxelDVSDirListing::makeFileItem(std::string&& path) const
	{
		return std::make_unique<MoxelDVSFileItem>(std::move(path));
	}


	BrowserItemList MoxelDVSDirListing::resolve()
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
		const int threads = std::clamp(std::min(tagReaders(), audioNames), 1, MoxelDVSDirItem::tagReaderLimit());
		utility::parallelFor(entries.size(), threads, listingHelpers(), [this] { return isCancelled(); },
			[this, &entries, &slots](size_t index) {
				Entry& entry = entries[index];
				const bool isDirectory = entry.mKind == DT_DIR ||
					((entry.mKind == DT_UNKNOWN || entry.mKind == DT_LNK) && utility::dirExists(entry.mPath));
				if (isDirectory)
				{
					// An excluded or hidden directory is never tried as a file.
					if (MoxelDVSDirItem::supported(entry.mPath))
						slots[index] = std::make_unique<MoxelDVSDirItem>(std::move(entry.mPath), mParent);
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

	// --- Directory ---

	MoxelDVSDirItem::MoxelDVSDirItem(std::string&& path, MoxelDVSDirItem* parent) :
		MoxelDVSBrowserItem(std::move(path)),
		mParent(parent)
	{
	}


	MoxelDVSDirItem::~MoxelDVSDirItem()
	{
		// The children, which go next, let go of their own listings in turn.
		abandonListing();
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
				ListingResult listing = mListing.get();
				mTask.reset();
				mListingPosted = false;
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


	std::shared_ptr<MoxelDVSDirListing> MoxelDVSDirItem::makeListing()
	{
		return std::make_shared<MoxelDVSDirListing>(mPath, this);
	}


	const std::string& MoxelDVSDirItem::driveKey() const
	{
		// The root's child the directory lies under; the root (or a directory
		// without parent) is a drive of its own.
		const MoxelDVSDirItem* drive = this;
		while (drive->mParent != nullptr && drive->mParent->mParent != nullptr)
			drive = drive->mParent;
		return drive->mPath;
	}


	void MoxelDVSDirItem::startListing()
	{
		std::shared_ptr<MoxelDVSDirListing> listing = makeListing();
		// The job holds the listing: it needs nothing of this item, which may go
		// first. It lets go before its result is out, so that a directory that
		// takes the result holds the listing's last reference.
		auto run = [listing]() mutable {
			ListingResult result = runListing(*listing);
			listing.reset();
			return result;
		};
		const std::launch policy = listingPolicy();
		if ((policy & std::launch::async) == std::launch::async)
		{
			auto task = std::make_shared<std::packaged_task<ListingResult()>>(run);
			std::future<ListingResult> result = task->get_future();
			if (listingWorkers().post(driveKey(), listing.get(), [task] { (*task)(); }))
			{
				mTask = std::move(listing);
				mListing = std::move(result);
				mListingPosted = true;
				return;
			}
			if ((policy & std::launch::deferred) != std::launch::deferred)
				throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no listing thread");
		}
		mListing = std::async(std::launch::deferred, std::move(run));
		mTask = std::move(listing);
		mListingPosted = false;
	}


	MoxelDVSDirItem::ListingResult MoxelDVSDirItem::runListing(MoxelDVSDirListing& listing)
	{
		// What resolve throws ends here, on the thread that threw it: only its
		// message crosses to the main thread. An exception object carried across
		// would be freed by whichever thread lets go of it last, through a count
		// kept in the C++ runtime that the thread sanitizer cannot see.
		ListingResult result;
		try
		{
			result.mItems = listing.resolve();
		}
		catch (const std::exception& exception)
		{
			result.mFailed = true;
			result.mError = exception.what();
		}
		catch (...)
		{
			result.mFailed = true;
			result.mError = "unknown exception";
		}
		return result;
	}


	void MoxelDVSDirItem::cancelListing()
	{
		if (mResolved || !mListing.valid())
			return;
		// A listing that has ended whole waits for the next visit.
		if (mListing.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
			return;
		abandonListing();
	}


	void MoxelDVSDirItem::abandonListing()
	{
		if (mTask != nullptr)
		{
			// Not yet started: dropped unrun, here. Running: it stops at its next
			// entry, or ends its stuck read whenever that returns, on its own.
			mTask->cancel();
			if (mListingPosted)
				listingWorkers().drop(mTask.get());
		}
		mListing = {};
		mTask.reset();
		mListingPosted = false;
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
		mTask.reset();
		mListingPosted = false;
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


	int MoxelDVSDirItem::finishListings()
	{
		return listingWorkers().finish();
	}


	int MoxelDVSDirItem::tagReaderLimit()
	{
		static const int limit = [] {
			const int hardware = static_cast<int>(std::thread::hardware_concurrency());
			return std::clamp(hardware - 2, 1, 4);
		}();
		return limit;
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


	std::shared_ptr<MoxelDVSDirListing> MoxelDVSRootItem::makeListing()
	{
		if (!mUseDrives)
			return MoxelDVSDirItem::makeListing();
		return std::make_shared<DriveListing>(mPath, this, mDrives);
	}
}
