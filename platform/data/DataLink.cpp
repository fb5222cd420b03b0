#include "platform/data/DataLink.h"

#include <algorithm>

#include "platform/data/DataSet.h"

namespace platform {

DataSource::DataSource(Component* owner) : Component(owner) {}

DataSource::~DataSource() {
    Destroying();
    while (!links_.empty()) links_.back()->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

void DataSource::SetDataSet(DataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_ != nullptr) dataSet_->AddDataSource(this);
    if (dataSet_ != nullptr && !links_.empty()) dataSet_->UpdateBufferCount();
    NotifyActive();
}

int DataSource::MaxBufferCount() const {
    int count = 1;
    for (const DataLink* link : links_) count = std::max(count, link->BufferCount());
    return count;
}

void DataSource::SetEnabled(bool enabled) {
    enabled_ = enabled;
    NotifyActive();
}

int DataSource::State() const {
    if (!enabled_ || dataSet_ == nullptr) return dsInactive;
    return dataSet_->State();
}

void DataSource::NotifyActive() {
    // A link may leave the list while it is told.
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->UpdateActive();
}

void DataSource::DataEvent(TDataEvent event, const Field* field, int info) {
    if (!enabled_) return;
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, field, info);
}

void DataSource::Notification(Component* component, TOperation operation) {
    Component::Notification(component, operation);
}

DataLink::~DataLink() {
    if (source_ != nullptr) {
        auto& links = source_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
    }
}

void DataLink::SetDataSource(DataSource* source) {
    if (source == source_) return;
    DataSet* old = GetDataSet();
    if (source_ != nullptr) {
        auto& links = source_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
    }
    source_ = source;
    if (source_ != nullptr) source_->links_.push_back(this);
    // The dataset this link left may need fewer buffers, the new one more.
    if (old != nullptr && old != GetDataSet() && bufferCount_ > 1) old->UpdateBufferCount();
    if (GetDataSet() != nullptr && bufferCount_ > 1) GetDataSet()->UpdateBufferCount();
    UpdateActive();
}

void DataLink::SetBufferCount(int count) {
    if (count < 1) count = 1;
    if (count == bufferCount_) return;
    bufferCount_ = count;
    if (DataSet* d = GetDataSet()) d->UpdateBufferCount();
}

DataSet* DataLink::GetDataSet() const { return source_ != nullptr ? source_->GetDataSet() : nullptr; }

void DataLink::UpdateActive() {
    const int state = source_ != nullptr ? source_->State() : dsInactive;
    const bool active = state != dsInactive && state != dsOpening;
    if (active != active_) {
        active_ = active;
        ActiveChanged();
    }
    const bool editing = active && (state == dsEdit || state == dsInsert);
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

void DataLink::DataEvent(TDataEvent event, const Field* field, int info) {
    if (event == deUpdateState) {
        UpdateActive();
        return;
    }
    if (!active_) return;
    switch (event) {
        case deFieldChange:
        case deRecordChange: RecordChanged(field); break;
        case deDataSetChange: DataSetChanged(); break;
        case deDataSetScroll: DataSetScrolled(info); break;
        case deLayoutChange: LayoutChanged(); break;
        case deCheckBrowseMode: CheckBrowseMode(); break;
        default: break;
    }
}

void MasterDataLink::SetFieldNames(const std::string& names) {
    if (names == fieldNames_) return;
    fieldNames_ = names;
    ActiveChanged();
}

void MasterDataLink::ResolveFields() {
    fields_.clear();
    if (!Active() || GetDataSet() == nullptr) return;
    std::vector<Field*> resolved;
    size_t start = 0;
    while (start <= fieldNames_.size()) {
        size_t end = fieldNames_.find(';', start);
        if (end == std::string::npos) end = fieldNames_.size();
        std::string name = fieldNames_.substr(start, end - start);
        const auto first = name.find_first_not_of(' ');
        name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
        if (!name.empty()) resolved.push_back(&GetDataSet()->FieldByName(name));
        start = end + 1;
    }
    fields_ = std::move(resolved);
}

void MasterDataLink::ActiveChanged() {
    ResolveFields();
    if (detail_ == nullptr || !detail_->Active() || detail_->IsDestroying()) return;
    if (Active() && !fields_.empty()) {
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void MasterDataLink::RecordChanged(const Field* field) {
    if (GetDataSource() == nullptr || GetDataSource()->State() == dsSetKey) return;
    if (detail_ == nullptr || !detail_->Active() || fields_.empty()) return;
    if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
    if (OnMasterChange) OnMasterChange();
}

void MasterDataLink::CheckBrowseMode() {
    if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

}  // namespace platform
