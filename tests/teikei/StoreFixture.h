#pragma once
// The template window and editor on a library made by make_teikei, for the
// store's operations (no window is shown).
#include <QComboBox>
#include <QTreeWidget>
#include <memory>

#include "TeikeiFixture.h"
#include "templates/Editteikei.h"
#include "templates/Teikei_zt.h"

class TemplateStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(teikeitest::RunMakeTeikei(ToolArgs()), 0);
        editor = std::make_unique<TEditForm>(nullptr);
        EditForm = editor.get();
        window = std::make_unique<TTeikeiForm>(nullptr, folder.Base());
        TeikeiForm = window.get();
        // As the window's showing leaves it: the database named and closed,
        // the category boxes filled, all templates selected.
        LoadAllCategories();
    }
    void TearDown() override {
        window.reset();
        editor.reset();
        TeikeiForm = nullptr;
        EditForm = nullptr;
    }
    virtual std::vector<std::string> ToolArgs() { return {folder.Library()}; }

    teikeitest::Rows Table(const std::string& sql, const std::vector<std::string>& fields) {
        teikeitest::Reader reader(folder.Library());
        return reader.Select(sql, fields);
    }
    void Exec(const std::string& sql) {
        teikeitest::Reader reader(folder.Library());
        reader.Exec(sql);
    }
    // The window's category box as FormShow leaves it, showing all templates.
    void LoadAllCategories() {
        window->LoadCategories("TYPE", editor->cmbType);
        window->LoadCategories("TYPE", window->cmbType);
        TEditForm::AddEntry(window->cmbType, teikeitest::Sjis("99 全て表示"));
        window->cmbType->setCurrentIndex(window->cmbType->count() - 1);
    }
    std::vector<std::string> ListColumn(int column) {
        std::vector<std::string> texts;
        for (int i = 0; i < window->lstMeisai->topLevelItemCount(); ++i)
            texts.push_back(TTeikeiForm::CellText(window->lstMeisai->topLevelItem(i), column));
        return texts;
    }

    teikeitest::BaseFolder folder;
    std::unique_ptr<TEditForm> editor;
    std::unique_ptr<TTeikeiForm> window;
};
