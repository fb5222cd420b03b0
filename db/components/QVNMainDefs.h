#pragma once
// Advanced field and index definitions and their converters to and from the platform's and the engine's definitions.
