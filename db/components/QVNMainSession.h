#pragma once
// The session list with the default session, the session component, the database component and the engine error.
