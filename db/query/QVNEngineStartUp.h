#pragma once
// The engine's start-up and end: the components layer's, and the SQL
// engine's expression services, which the lower layers call up through to
// parse filters, Locate conditions and default values.

// The components layer's start-up, then the expression services. Called
// once by the program (and by tests) before any engine object; a second
// call does nothing. Services installed before (a test's double) are kept.
void QVNEngineStartUp();
// The components layer's end, then our expression services are
// uninstalled; a test's double stays until the test restores it. Never
// raises.
void QVNEngineEnd();
