#pragma once
// The engine's dataset component over a local cursor.
#include "platform/data/DataSet.h"

class TQVNDataSet : public platform::DataSet {
public:
    explicit TQVNDataSet(platform::Component* owner) : platform::DataSet(owner) {}
    // Closes and hands the database back; its database calls this when it closes.
    virtual void Disconnect() = 0;
};
