#pragma once
// The table component with its structure operations.
