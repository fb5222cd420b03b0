#pragma once
// The page manager's bracket around one access to the file while the engine
// runs in design-time mode, when the handle is closed between accesses.
#include "db/foundation/QVNDesignMode.h"
#include "db/storage/QVNDiskEngine.h"

// Opens the file for one access while the engine runs in design-time mode.
class TQVNDiskPageManager::TDesignTimeBracket {
public:
    explicit TDesignTimeBracket(TQVNDatabaseFile& F) : f_(F), active_(IsDesignMode()) {
        if (active_) f_.OpenFileForDesignTime();
    }
    ~TDesignTimeBracket() {
        if (!active_) return;
        try {
            f_.CloseFileForDesignTime();
        } catch (...) {
            // Closing reports nothing from here; the next open would.
        }
    }
    TDesignTimeBracket(const TDesignTimeBracket&) = delete;
    TDesignTimeBracket& operator=(const TDesignTimeBracket&) = delete;

private:
    TQVNDatabaseFile& f_;
    bool active_;
};
