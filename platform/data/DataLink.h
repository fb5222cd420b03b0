#pragma once
// Data sources and data links: how controls, detail datasets and other
// observers follow a dataset's state, record and field changes.
#include <functional>
#include <string>
#include <vector>

#include "platform/data/Component.h"

namespace platform {

class DataSet;
class DataLink;
class Field;

enum TDataEvent {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
    deParentScroll,
    deConnectChange,
    deReconcileError,
    deDisabledStateChange,
};

class DataSource : public Component {
public:
    explicit DataSource(Component* owner);
    ~DataSource() override;

    DataSet* GetDataSet() const { return dataSet_; }
    void SetDataSet(DataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // The dataset's state, dsInactive without one or while disabled.
    int State() const;

    // The most buffers one of the links asks for (at least 1).
    int MaxBufferCount() const;

    // From the dataset: passes the event to every link.
    void DataEvent(TDataEvent event, const Field* field, int info);

protected:
    void Notification(Component* component, TOperation operation) override;

private:
    friend class DataLink;
    void NotifyActive();

    DataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<DataLink*> links_;
};

class DataLink {
public:
    DataLink() = default;
    virtual ~DataLink();
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    DataSource* GetDataSource() const { return source_; }
    void SetDataSource(DataSource* source);
    DataSet* GetDataSet() const;
    bool Active() const { return active_; }
    // Records the link wants to see around the active one; the dataset
    // keeps as many buffers as its most demanding link asks for.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);

    // Sent by the data source.
    void DataEvent(TDataEvent event, const Field* field, int info);

protected:
    virtual void ActiveChanged() {}
    virtual void RecordChanged(const Field*) {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void CheckBrowseMode() {}
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }

private:
    friend class DataSource;
    void UpdateActive();

    DataSource* source_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    int bufferCount_ = 1;
};

// The link of a detail dataset to its master's data source.
class DetailDataLink : public DataLink {
public:
    virtual DataSet* DetailDataSet() const { return nullptr; }
};

// A detail's view of the master fields it follows, told when they change.
class MasterDataLink : public DetailDataLink {
public:
    explicit MasterDataLink(DataSet* detail) : detail_(detail) {}
    DataSet* DetailDataSet() const override { return detail_; }

    const std::string& FieldNames() const { return fieldNames_; }
    // ';'-separated names of master fields; resolved while the link is active.
    void SetFieldNames(const std::string& names);
    const std::vector<Field*>& Fields() const { return fields_; }

    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void RecordChanged(const Field* field) override;
    void CheckBrowseMode() override;

private:
    void ResolveFields();

    DataSet* detail_;
    std::string fieldNames_;
    std::vector<Field*> fields_;
};

}  // namespace platform
