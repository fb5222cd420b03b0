#pragma once
// How long the storage engine waits for other processes: every retry count
// and pause of its lock waits and of the file re-open, in one place that
// tests shorten. The defaults are the engine's.
#include <cstdint>
#include <functional>

// Thread safety: one process-wide record, changed only while no engine
// thread waits (at start-up, or by a test before the code it shortens).
struct TQVNWaitSettings {
    // The file header, last object id and sessions file locks.
    int32_t HeaderLockTryCount = 4500;
    int32_t HeaderLockDelayMS = 20;
    // The tables lock byte.
    int32_t TablesLockTryCount = 200;
    int32_t TablesLockDelayMS = 20;
    // The table lock manager: releasing a byte or a record lock, and placing
    // the bytes of weaker locks before a stronger one goes.
    int32_t LockReleaseTryCount = 4500;
    int32_t LockReleaseDelayMS = 20;
    // Write locks at commit and the edit locks kept for still-locked records.
    int32_t CommitLockTryCount = 900;
    int32_t CommitLockDelayMS = 100;
    // Tries the database object passes to the page manager for a new object id.
    int32_t ObjectIDTryCount = 5;
    int32_t ObjectIDDelayMS = 100;
    // Re-opening a database file whose handle stopped working.
    int32_t ReopenTryCount = 3;
    int32_t ReopenDelayMS = 1000;
    // The IS or X table lock a cursor takes when it opens a disk table: a
    // table locked elsewhere is reported after about 2.5 to 5 seconds.
    int32_t TableOpenLockTryCount = 50;
    int32_t TableOpenLockDelayMS = 100;
    // The short S table lock around every multi-user read of a disk table.
    int32_t TableReadLockTryCount = 2250;
    int32_t TableReadLockDelayMS = 40;
    // The local cursor's editing protocol: the edit's table lock (one call
    // that retries inside), the record lock of edit and delete, the rounds of
    // the post's and the delete's table lock (one try each, the table's
    // section left during the pause), and a BLOB reader's table lock.
    int32_t EditTableLockTryCount = 900;
    int32_t EditTableLockDelayMS = 100;
    int32_t RecordLockTryCount = 15;
    int32_t RecordLockDelayMS = 100;
    int32_t PostTableLockRounds = 2250;
    int32_t PostTableLockDelayMS = 40;
    int32_t DeleteTableLockRounds = 900;
    int32_t DeleteTableLockDelayMS = 100;
    int32_t BLOBTableLockTryCount = 2250;
    int32_t BLOBTableLockDelayMS = 40;
    // The table component: the shared lock a key search or range tries
    // before its resync (then it goes on without), and the index addition's
    // exclusive lock.
    int32_t ResyncSharedLockTryCount = 900;
    int32_t ResyncSharedLockDelayMS = 100;
    int32_t AddIndexLockTryCount = 50;
    int32_t AddIndexLockDelayMS = 100;
    // The SQL engine: a statement's table locks, and an operator's shared
    // lock of its base tables.
    int32_t StatementTablesLockTryCount = 900;
    int32_t StatementTablesLockDelayMS = 100;
    // The row-changing statements: the shared write lock of INSERT ... SELECT,
    // UPDATE and DELETE, and the passes of an UPDATE whose batch was dropped.
    int32_t ModifyTableLockTryCount = 1125;
    int32_t ModifyTableLockDelayMS = 80;
    int32_t UpdatePassCount = 15;
    int32_t UpdatePassDelayMS = 100;
    int32_t OperatorTableLockTryCount = 2;
    int32_t OperatorTableLockDelayMS = 20;
};

// The settings in force; a test changes them before the code under test runs.
TQVNWaitSettings& QVNWaitSettings();

// Calls Method up to TryCount times until it answers True, pausing DelayMS
// after every failed call (the last one included). TryCount 0 or less answers
// False without calling.
bool CallWithRetries(int32_t TryCount, int32_t DelayMS, const std::function<bool()>& Method);
