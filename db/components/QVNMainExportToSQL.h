#pragma once
// Options of a table's SQL script export.
