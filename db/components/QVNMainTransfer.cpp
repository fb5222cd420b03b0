// Copying the records of one dataset into another, as the table's
// transfers run it.
#include <algorithm>
#include <cmath>

#include "db/components/QVNMain.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "platform/os/Stream.h"
#include "platform/text/Format.h"

namespace {

std::string SourceTableName(platform::DataSet& Source) {
    if (auto* Table = dynamic_cast<TQVNTable*>(&Source)) return Table->TableName();
    return "unknown";
}

// The destination field of source field number SourceIndex: in restructure
// mode the one whose wanted definition carries the source field's object id,
// else the one of the same name. A field of that name that continues another
// old field (it has an object id) is not taken: a dropped field would
// otherwise overwrite the values of a field renamed to its name.
platform::Field* DestinationField(platform::DataSet& Source, platform::DataSet& Destination, int32_t SourceIndex,
                                  platform::Field& SourceField, bool RestructureMode) {
    auto* SourceTable = dynamic_cast<TQVNTable*>(&Source);
    auto* DestinationTable = dynamic_cast<TQVNTable*>(&Destination);
    if (!RestructureMode || !SourceTable || !DestinationTable || SourceIndex >= SourceTable->AdvFieldDefs().Count())
        return Destination.FindField(SourceField.FieldName());
    const int32_t ObjectID = SourceTable->AdvFieldDefs().GetDef(SourceIndex)->ObjectID;
    const TQVNAdvFieldDefs& Wanted = SourceTable->RestructureFieldDefs();
    for (int32_t i = 0; i < Wanted.Count(); ++i)
        if (ObjectID != -1 && Wanted.GetDef(i)->ObjectID == ObjectID && i < Destination.FieldCount())
            return &Destination.Fields(i);
    platform::Field* ByName = Destination.FindField(SourceField.FieldName());
    if (!ByName) return nullptr;
    const TQVNAdvFieldDef* WantedDef = Wanted.Find(ByName->FieldName());
    return WantedDef && WantedDef->ObjectID != -1 ? nullptr : ByName;
}

// One progress point: the percentage of the records done, on a count read
// again now; a source that has become empty counts as done.
int32_t ProgressPercent(platform::DataSet& Source, int64_t R, int32_t MinProgress, int32_t MaxProgress) {
    const int64_t Total = Source.RecordCount();
    if (Total <= 0) return MaxProgress;
    const double Exact = static_cast<double>(R - 1) * static_cast<double>(static_cast<int64_t>(MaxProgress) - MinProgress) /
                         static_cast<double>(Total);
    return static_cast<int32_t>(MinProgress + std::nearbyint(Exact));
}

// After a failed move to the next record: positions the source on record
// number R, logging and stepping over the ones that cannot be reached. False
// when no later record could be reached, which ends the copy.
bool SkipUnreachableRecords(platform::DataSet& Source, int64_t& R, std::string& Log) {
    while (R <= Source.RecordCount()) {
        try {
            Source.SetRecNo(static_cast<int>(R));
            // A dataset without record numbers does not move: nothing more
            // can be reached then.
            return Source.RecNo() == R;
        } catch (...) {
        }
        Log += "Record #" + std::to_string(R) + " corrupted and skipped.\r\n";
        ++R;
    }
    return false;
}

}  // namespace

bool CopyDataSetRecords(TQVNTable* Table, platform::DataSet& Source, platform::DataSet& Destination,
                        std::string& Log, bool& Continue, bool IgnoreErrors, bool RestructureMode,
                        const TQVNProgressEvent& OnProgress, int32_t MinProgress, int32_t MaxProgress,
                        TQVNRecordCopier* Copier) {
    Source.CheckBrowseMode();
    // The step never drops below one record, whatever the range.
    const int64_t Span = static_cast<int64_t>(MaxProgress) - MinProgress;
    const int64_t Step = Span == 0 ? 1 : std::max<int64_t>(1, Source.RecordCount() / Span + 1);
    const int64_t Cadence = std::min<int64_t>(Step, 30);
    try {
        Source.Refresh();
    } catch (...) {
    }
    const platform::TBookmark Mark = Source.GetBookmark();
    const std::string TableName = Table ? Table->TableName() : std::string("unknown");
    const std::string SourceName = SourceTableName(Source);
    bool Result = true;
    int64_t R = 1;
    const auto Restore = [&] {
        if (!Mark.empty()) Source.GotoBookmark(Mark);
    };
    RunWithFinish(
        [&] {
            Source.First();
            platform::FieldDefs& Defs = Source.GetFieldDefs();
            while (!Source.Eof()) {
                const bool Copied = Copier && Copier->Accept();
                if (!Copied) Destination.Insert();
                for (int32_t d = 0; !Copied && d < Defs.Count(); ++d) {
                    platform::Field* SourceField =
                        Source.FieldCount() == Defs.Count() ? &Source.Fields(d) : Source.FindField(Defs.Items(d).Name);
                    if (!SourceField) {
                        const std::string Text =
                            platform::Format("Error copying table \"%s\". Type of field '%s' is not supported\r\n",
                                             {SourceName, Defs.Items(d).Name});
                        Log += Text;
                        if (!IgnoreErrors) throw EQVNException(10499, Text);
                        Result = false;
                        continue;
                    }
                    platform::Field* Target = DestinationField(Source, Destination, d, *SourceField, RestructureMode);
                    if (!Target) continue;
                    try {
                        CopyDataSetFieldValue(*SourceField, *Target);
                    } catch (const std::exception& E) {
                        Log += platform::Format(
                            "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to "
                            "error: %s\r\n",
                            {TableName, R, SourceField->FieldName(), E.what()});
                        try {
                            Target->Clear();
                        } catch (...) {
                        }
                        if (!IgnoreErrors) throw;
                        Result = false;
                    }
                }
                try {
                    if (Copied)
                        Copier->Post();
                    else
                        Destination.Post();
                } catch (const std::exception& E) {
                    Log +=
                        platform::Format("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                                         {TableName, R, E.what()});
                    Log += "\r\n";
                    try {
                        if (Copied)
                            Copier->Cancel();
                        else
                            Destination.Cancel();
                    } catch (...) {
                    }
                    if (!IgnoreErrors) throw;
                    Result = false;
                }
                ++R;
                bool Exhausted = false;
                try {
                    Source.Next();
                } catch (...) {
                    Exhausted = !SkipUnreachableRecords(Source, R, Log);
                }
                if ((R - 2) % Cadence == 0) {
                    const int32_t PercentDone = ProgressPercent(Source, R, MinProgress, MaxProgress);
                    if (OnProgress) OnProgress(&Source, PercentDone, Continue);
                    if (!Continue) {
                        Log += "Terminated by User.\r\n";
                        Result = false;
                        break;
                    }
                }
                if (Exhausted) break;
            }
        },
        Restore);
    return Result;
}
