#pragma once
// Guards the dataset component's units share: a step that moves the cursor
// or swaps its record buffer puts them back on every path.
#include <cstdint>

#include "db/foundation/QVNBase.h"

namespace qvn_dataset {

// Restores the cursor's current record buffer on every path.
class CurrentBufferGuard {
public:
    explicit CurrentBufferGuard(TQVNCursor& Cursor) : FCursor(Cursor), FSaved(Cursor.FCurrentRecordBuffer) {}
    ~CurrentBufferGuard() { FCursor.FCurrentRecordBuffer = FSaved; }
    CurrentBufferGuard(const CurrentBufferGuard&) = delete;
    CurrentBufferGuard& operator=(const CurrentBufferGuard&) = delete;

private:
    TQVNCursor& FCursor;
    uint8_t* FSaved;
};

// Restores and frees a saved cursor position on every path.
class PositionGuard {
public:
    explicit PositionGuard(TQVNCursor& Cursor) : FCursor(Cursor), FPos(Cursor.SavePosition()) {}
    ~PositionGuard() {
        try {
            FCursor.RestorePosition(FPos);
        } catch (...) {
            // A position that cannot be restored leaves the cursor where the step put it.
        }
        FCursor.FreePosition(FPos);
    }
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

private:
    TQVNCursor& FCursor;
    uint8_t* FPos;
};

}  // namespace qvn_dataset
