#pragma once
// The engine-wide design-time switch. The components set it when database or
// dataset components are created inside a form designer; the storage layer
// then opens the database file around each access only.
bool IsDesignMode();
void SetIsDesignMode(bool Value);
