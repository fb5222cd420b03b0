#pragma once
// The dialogs the engine asks the user through (password, repair question, wait window); the program installs them at start-up, without them the engine is silent.
