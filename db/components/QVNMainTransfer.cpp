// Copying the records of one dataset into another, as the table's
// transfers run it.
#include <algorithm>
#include <cmath>

#include "db/components/QVNMain.h"
#include "db/foundation/QVNException.h"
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

}  // namespace

bool CopyDataSetRecords(platform::DataSet& Source, platform::DataSet& Destination,
                        std::string& Log, bool& Continue, bool IgnoreErrors, bool RestructureMode,
                        const TQVNProgressEvent& OnProgress, int32_t MinProgress, int32_t MaxProgress) {
    Source.CheckBrowseMode();
    const int64_t Total = Source.RecordCount();
    const int64_t Span = MaxProgress - MinProgress;
    const int64_t Step = Span == 0 ? 1 : Total / Span + 1;
    const int64_t Cadence = std::min<int64_t>(Step, 30);
    try {
        Source.Refresh();
    } catch (...) {
    }
    const platform::TBookmark Mark = Source.GetBookmark();
    const std::string TableName = SourceTableName(Source);
    bool Result = true;
    int64_t R = 1;
    const auto Restore = [&] {
        if (!Mark.empty()) Source.GotoBookmark(Mark);
    };
    try {
        Source.First();
        platform::FieldDefs& Defs = Source.GetFieldDefs();
        while (!Source.Eof()) {
            Destination.Insert();
            for (int32_t d = 0; d < Defs.Count(); ++d) {
                platform::Field* SourceField = Source.FieldCount() == Defs.Count()
                                                   ? &Source.Fields(d)
                                                   : Source.FindField(Defs.Items(d).Name);
                if (!SourceField) {
                    const std::string Text =
                        platform::Format("Table \"%s\": type of field '%s' is not supported",
                                         {TableName, Defs.Items(d).Name});
                    Log += Text + "\r\n";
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
                Destination.Post();
            } catch (const std::exception& E) {
                Log += platform::Format("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                                        {TableName, R, E.what()});
                Log += "\r\n";
                try {
                    Destination.Cancel();
                } catch (...) {
                }
                if (!IgnoreErrors) throw;
                Result = false;
            }
            ++R;
            Source.Next();
            if ((R - 2) % Cadence == 0) {
                const double Exact =
                    Total == 0 ? 0.0 : static_cast<double>(R - 1) * static_cast<double>(Span) / static_cast<double>(Total);
                const auto PercentDone = static_cast<int32_t>(MinProgress + std::nearbyint(Exact));
                if (OnProgress) OnProgress(&Source, PercentDone, Continue);
                if (!Continue) {
                    Log += "Terminated by User.\r\n";
                    Result = false;
                    break;
                }
            }
        }
    } catch (...) {
        try {
            Restore();
        } catch (...) {
        }
        throw;
    }
    Restore();
    return Result;
}
