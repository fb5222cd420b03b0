#pragma once
// The platform's plain message box: the application's title, the text and
// OK. Tests replace it to collect the texts instead of showing them.
#include <functional>
#include <string>

using PlainMessagePresenter = std::function<void(const std::string& cp932Text)>;
void SetPlainMessagePresenter(PlainMessagePresenter presenter);  // empty: the real box
void ShowPlainMessage(const std::string& cp932Text);
