#include "Main.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Dialog.h"
#include "Login.h"
#include "Memberlistmodel_zt.h"
#include "Zt_mysql.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Url.h"
#include "platform/os/Exception.h"
#include "platform/text/Format.h"
#include "platform/text/IniFile.h"
#include "ui/AnsiText.h"
#include "ui/Events.h"
#include "ui/ExceptionGuard.h"
#include "ui/Fonts.h"
#include "ui/Pictures.h"

TMainForm* MainForm = nullptr;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(U(caption), parent);
    b->setObjectName(name);
    return b;
}

QLabel* Label(QWidget* parent, const char* caption) { return new QLabel(U(caption), parent); }

QFrame* Panel(QWidget* parent, const char* name) {
    auto* p = new QFrame(parent);
    p->setObjectName(name);
    p->setFrameShape(QFrame::StyledPanel);
    return p;
}

// Report-style list look: whole rows selected, grid lines, no editing.
void MakeReportList(QTableView* list) {
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    // Fixed row heights keep a list of a hundred thousand members cheap.
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->horizontalHeader()->setStretchLastSection(false);
    list->horizontalHeader()->setHighlightSections(false);
}

}  // namespace

TMainForm::TMainForm(std::string baseFolder)
    : QMainWindow(nullptr), LoggedIn(0), IdHTTP1(std::make_unique<platform::HttpClient>()),
      FBaseFolder(std::move(baseFolder)) {
    setObjectName("MainForm");
    setWindowTitle(U("ソルネア　メール会員システム"));
    setFont(ui::JapaneseGothic(15));
    setWindowState(Qt::WindowMaximized);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    BuildTopPanel(central);
    layout->addWidget(Panel1);
    auto* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(BuildLeftPanel(splitter));
    splitter->addWidget(BuildRightPanel(splitter));
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    statusBar()->setObjectName("StatusBar1");

    PopupMenuRireki = new QMenu(this);
    PopupMenuRireki->setObjectName("PopupMenuRireki");
    s1 = PopupMenuRireki->addAction(U("履歴の詳細を見る (&V)"));
    s1->setObjectName("s1");
    r1 = PopupMenuRireki->addAction(U("この履歴を削除する (&D)"));
    r1->setObjectName("r1");
    ui::OnSignal(btnLogin, &QPushButton::clicked, this, [this] { btnLoginClick(); });
    ui::OnSignal(btnGetUser, &QPushButton::clicked, this, [this] { btnGetUserClick(); });
    ConnectSendRoad();
    ConnectComposing();
    lstRireki->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lstRireki, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenuRireki->popup(lstRireki->viewport()->mapToGlobal(pos)); });
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildTopPanel(QWidget* parent) {
    Panel1 = Panel(parent, "Panel1");
    auto* row = new QHBoxLayout(Panel1);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setPixmap(ui::DrawPicture(ui::Picture::Logo, 48));
    lblMail = Label(Panel1, "ご契約時に登録したメールアドレス:");
    lblMail->setObjectName("lblMail");
    btnSetting = Button(Panel1, "btnSetting", "設定");
    btnSetting->setIcon(QIcon(ui::DrawPicture(ui::Picture::IconSetting, 32)));
    btnSetting->setIconSize(QSize(32, 32));
    btnLogin = Button(Panel1, "btnLogin", "ログイン");
    btnLogin->setIcon(QIcon(ui::DrawPicture(ui::Picture::IconLogin, 32)));
    btnLogin->setIconSize(QSize(32, 32));
    row->addWidget(Image1);
    row->addSpacing(16);
    row->addWidget(lblMail);
    row->addStretch();
    row->addWidget(btnSetting);
    row->addWidget(btnLogin);
}

QFrame* TMainForm::BuildLeftPanel(QWidget* parent) {
    Panel2 = Panel(parent, "Panel2");
    auto* column = new QVBoxLayout(Panel2);

    auto* historyHead = new QHBoxLayout;
    historyHead->addWidget(Label(Panel2, "送信履歴"));
    QLabel* hint = Label(Panel2, "右クリックでメニューが表示されます");
    hint->setFont(ui::JapaneseGothic(12));
    hint->setStyleSheet(QStringLiteral("color: #0000FF"));
    historyHead->addWidget(hint);
    historyHead->addStretch();
    column->addLayout(historyHead);

    lstRireki = new QTableWidget(0, 4, Panel2);
    lstRireki->setObjectName("lstRireki");
    lstRireki->setFont(ui::JapaneseGothic(13));
    lstRireki->setHorizontalHeaderLabels({U("送信日時"), QString(), U("件名"), U("送信件数")});
    lstRireki->horizontalHeaderItem(3)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lstRireki->setIconSize(QSize(16, 16));
    MakeReportList(lstRireki);
    QHeaderView* rh = lstRireki->horizontalHeader();
    // The path column must stay out of sight: exactly one pixel wide.
    rh->setMinimumSectionSize(1);
    rh->resizeSection(0, 180);
    rh->resizeSection(1, 1);
    rh->setSectionResizeMode(1, QHeaderView::Fixed);
    rh->resizeSection(2, 285);
    rh->resizeSection(3, 70);
    column->addWidget(lstRireki, 1);

    auto* membersHead = new QHBoxLayout;
    membersHead->addWidget(Label(Panel2, "メール会員一覧"));
    membersHead->addStretch();
    btnGetUser = Button(Panel2, "btnGetUser", "最新データを取得");
    btnSelect = Button(Panel2, "btnSelect", "条件を指定して宛先を選択する");
    membersHead->addWidget(btnGetUser);
    membersHead->addWidget(btnSelect);
    column->addLayout(membersHead);

    lstUser = new QTableView(Panel2);
    lstUser->setObjectName("lstUser");
    UserModel = new TMemberListModel(lstUser);
    lstUser->setModel(UserModel);
    MakeReportList(lstUser);
    const int widths[TMemberListModel::kColumnCount] = {45, 105, 45, 100, 90, 90, 65};
    for (int c = 0; c < TMemberListModel::kColumnCount; ++c) lstUser->horizontalHeader()->resizeSection(c, widths[c]);
    column->addWidget(lstUser, 2);
    return Panel2;
}

QFrame* TMainForm::BuildRightPanel(QWidget* parent) {
    Panel3 = Panel(parent, "Panel3");
    auto* column = new QVBoxLayout(Panel3);
    column->addWidget(Label(Panel3, "件名"));
    edtSubject = new QLineEdit(Panel3);
    edtSubject->setObjectName("edtSubject");
    column->addWidget(edtSubject);
    column->addWidget(Label(Panel3, "本文"));
    Memo = new QPlainTextEdit(Panel3);
    Memo->setObjectName("Memo");
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setTabChangesFocus(false);
    column->addWidget(Memo, 1);

    auto* tools = new QHBoxLayout;
    btnInsertName = Button(Panel3, "btnInsertName", "会員名");
    btnTeikei = Button(Panel3, "btnTeikei", "定型文");
    cbType = new QCheckBox(U("HTML TYPE"), Panel3);
    cbType->setObjectName("cbType");
    btnHeadding = Button(Panel3, "btnHeadding", "段落");
    btnInsImage = Button(Panel3, "btnInsImage", "画像");
    btnInsLink = Button(Panel3, "btnInsLink", "リンク");
    btnPreview = Button(Panel3, "btnPreview", "プレビュー");
    for (QWidget* w : {static_cast<QWidget*>(btnInsertName), static_cast<QWidget*>(btnTeikei),
                       static_cast<QWidget*>(cbType), static_cast<QWidget*>(btnHeadding),
                       static_cast<QWidget*>(btnInsImage), static_cast<QWidget*>(btnInsLink),
                       static_cast<QWidget*>(btnPreview)})
        tools->addWidget(w);
    tools->addStretch();
    for (QWidget* w : {static_cast<QWidget*>(btnHeadding), static_cast<QWidget*>(btnInsImage),
                       static_cast<QWidget*>(btnInsLink), static_cast<QWidget*>(btnPreview)})
        w->setVisible(false);
    column->addLayout(tools);

    cbTest = new QCheckBox(U("テスト送信する (ご契約時のメールアドレスに送信されます )"), Panel3);
    cbTest->setObjectName("cbTest");
    cbTest->setStyleSheet(QStringLiteral("color: #FF0000"));
    column->addWidget(cbTest);
    btnSend = Button(Panel3, "btnSend", "会員へメッセージを送信する");
    btnSend->setIcon(QIcon(ui::DrawPicture(ui::Picture::IconSend, 32)));
    btnSend->setIconSize(QSize(32, 32));
    column->addWidget(btnSend);
    return Panel3;
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) ui::RunGuarded([this] { FormShow(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    ui::RunGuarded([this] { FormClose(); });
    event->accept();
    // The run ends with the main window, whatever else is open.
    QCoreApplication::quit();
}

void TMainForm::FormShow() {
    LoadSettings();
    cbTypeClick();
}

void TMainForm::FormClose() { SaveSettings(); }

std::string TMainForm::SettingFile() const { return FBaseFolder + "SETTING/" + "SETTING.INI"; }

void TMainForm::LoadSettings() {
    const platform::IniFile ini(SettingFile());
    FormLogin->edtUserName->setText(ui::FromAnsi(ini.ReadString("SETTING_INFO", "USERNAME", "")));
}

void TMainForm::SaveSettings() {
    platform::IniFile ini(SettingFile());
    ini.WriteString("SETTING_INFO", "USERNAME", ui::ToAnsi(FormLogin->edtUserName->text()));
}

void TMainForm::ClearLists() {
    lstRireki->setRowCount(0);
    UserModel->Clear();
}

void TMainForm::btnLoginClick() {
    if (LoggedIn == 1) {
        LoggedIn = 0;
        btnLogin->setText(U("ログイン"));
        lblMail->setText(U("ご契約時に登録したメールアドレス:："));
        DialogForm->ShowNotice(ui::Ansi("ログアウトしました"), nkNotice);
        ClearLists();
        return;
    }
    if (FormLogin->exec() != QDialog::Accepted) return;
    const QString name = FormLogin->edtUserName->text(), password = FormLogin->edtPassword->text();
    const TLoginResult result = MySQL->Login(name.toStdU16String(), password.toStdU16String());
    switch (result) {
        case lrUnknownUser:
            DialogForm->ShowNotice(ui::Ansi("ユーザ名が違います"), nkNotice);
            break;
        case lrWrongPassword:
            DialogForm->ShowNotice(ui::Ansi("パスワードが違います"), nkNotice);
            break;
        case lrOk:
            LoggedIn = 1;
            btnLogin->setText(U("ログアウト"));
            lblMail->setText(
                ui::FromAnsi(platform::Format(ui::Ansi("ご契約時に登録したメールアドレス:：%s"), {MySQL->Account.ContractEmail})));
            DownloadMembers();
            LoadHistoryList();
            DialogForm->ShowNotice(ui::Ansi("ログインしました"), nkNotice);
            break;
        case lrFrozen:
            DialogForm->ShowNotice(ui::Ansi("システムが凍結されています"), nkNotice);
            break;
        default:
            DialogForm->ShowNotice(ui::Ansi("インターネットに接続できません。"), nkNotice);
            break;
    }
}

void TMainForm::btnGetUserClick() { DownloadMembers(); }

namespace {

// The web host of the member list: "host" or "host:port", nothing that
// would change the request's meaning.
bool UsableWebHost(const std::string& host) {
    if (host.empty()) return false;
    for (unsigned char c : host)
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return false;
    return true;
}

}  // namespace

void TMainForm::DownloadMembers() {
    if (LoggedIn == 0) {
        DialogForm->ShowNotice(ui::Ansi("ログインして下さい。"), nkNotice);
        return;
    }
    DialogForm->ShowWait(ui::Ansi("会員データ取得中。しばらくお待ちください。"));
    struct CleanUp {
        ~CleanUp() {
            DialogForm->HideWait();
            ui::ProcessMessages();
        }
    } cleanUp;
    const std::string& host = MySQL->Settings.WebHost;
    if (!UsableWebHost(host))
        throw platform::Exception(ui::Ansi("会員データの取得先が設定されていません。(SETTING\\SRV.INI [WEB_INFO] HOST)"));
    // The body stays in memory: a file beside the program would be shared by
    // every client started from that folder.
    const std::string url =
        "http://" + host + "/" + platform::PercentEncodePathSegment(MySQL->Account.UserName) + "/data/kaiin.dat";
    std::vector<TMemberRow> rows = ParseMemberFile(IdHTTP1->Get(url));
    UserModel->Replace(std::move(rows));
}

void TMainForm::LoadHistoryList() {
    lstRireki->setRowCount(0);
    ScanHistoryFolder(BaseFolder() + "LOG/");
}
