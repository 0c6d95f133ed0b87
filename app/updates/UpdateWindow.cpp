/*
 * Builds and runs the updater's window, which shows one of three modes at a time: a check in
 * progress, a found release with its notes, or a message. The constructor creates the labels, the
 * notes view and all five buttons once; each show call fills the texts and then calls setMode,
 * which shows only the widgets that belong to that mode and picks its default button. Every
 * answer, whether from a button or the window frame, first emits attended and then exactly one
 * answer signal for the mode. Clicks and key presses on the window or its children also emit
 * attended, so a listener may hear it more than once.
 */
#include "UpdateWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Release notes come from the network: they may link out, but they never make us read a
// local file or fetch anything while they are shown.
class NotesView : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    // Answers an empty value for every resource the notes HTML refers to, so images, style sheets
    // and the like are never loaded.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

UpdateWindow::UpdateWindow(QString appName, QWidget* parent)
    : QWidget(parent, Qt::Window), appName_(std::move(appName)) {
    setWindowTitle(tr("Software Update"));
    setObjectName(QStringLiteral("updateWindow"));

    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("headline"));
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    headline_->setWordWrap(true);
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setWordWrap(true);
    // Both labels show plain text, so feed-supplied text such as displayVersion is displayed
    // literally and never read as markup.
    detail_->setTextFormat(Qt::PlainText);
    headline_->setTextFormat(Qt::PlainText);

    auto* notes = new NotesView(this);
    notes->setObjectName(QStringLiteral("notes"));
    // The browser does not follow links itself; a click only reaches the anchorClicked handler
    // below.
    notes->setOpenLinks(false);
    notes->setMinimumSize(420, 200);
    connect(notes, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        // Only https links are handed to the desktop; any other scheme is ignored.
        if (url.scheme() == QStringLiteral("https")) QDesktopServices::openUrl(url);
    });
    notes_ = notes;

    auto makeButton = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // Not auto-default, so moving focus between buttons does not change which one Enter
        // presses; setMode decides that.
        b->setAutoDefault(false);
        return b;
    };
    skipButton_ = makeButton(tr("Skip This Version"), "skipButton");
    remindButton_ = makeButton(tr("Remind Me Later"), "remindButton");
    downloadButton_ = makeButton(tr("Download"), "downloadButton");
    cancelButton_ = makeButton(tr("Cancel"), "cancelButton");
    okButton_ = makeButton(tr("OK"), "okButton");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(skipButton_);
    buttons->addStretch(1);
    buttons->addWidget(remindButton_);
    buttons->addWidget(downloadButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline_);
    layout->addWidget(detail_);
    layout->addWidget(notes_, 1);
    layout->addLayout(buttons);

    // Emits attended first, then closes with closingFromButton_ set so that closeEvent adds no
    // answer of its own, and only then emits the button's signal. Without the flag, pressing
    // Download would also emit remindLater from closeEvent.
    auto finish = [this](auto&& emitIt) {
        emit attended();
        closingFromButton_ = true;
        close();
        closingFromButton_ = false;
        emitIt();
    };
    connect(downloadButton_, &QPushButton::clicked, this, [this, finish] { finish([this] { emit updateChoice(Choice::download); }); });
    connect(skipButton_, &QPushButton::clicked, this, [this, finish] { finish([this] { emit updateChoice(Choice::skip); }); });
    connect(remindButton_, &QPushButton::clicked, this, [this, finish] { finish([this] { emit updateChoice(Choice::remindLater); }); });
    connect(cancelButton_, &QPushButton::clicked, this, [this, finish] { finish([this] { emit checkCancelled(); }); });
    connect(okButton_, &QPushButton::clicked, this, [this, finish] { finish([this] { emit messageDismissed(); }); });
    // mode_ already starts as message, but the call is still needed to hide the widgets of the
    // other modes and to set the default button.
    setMode(Mode::message);
    installEventFilter(this);
    // Clicks and key presses go to the child under the cursor or in focus, not to the window, so
    // each child needs the filter. Only children that exist at this point get it.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void UpdateWindow::setMode(Mode mode) {
    mode_ = mode;
    notes_->setVisible(mode == Mode::update);
    downloadButton_->setVisible(mode == Mode::update);
    skipButton_->setVisible(mode == Mode::update);
    remindButton_->setVisible(mode == Mode::update);
    cancelButton_->setVisible(mode == Mode::checking);
    okButton_->setVisible(mode == Mode::message);
    QPushButton* primary = mode == Mode::update ? downloadButton_ : (mode == Mode::checking ? cancelButton_ : okButton_);
    primary->setDefault(true);
    adjustSize();
}

void UpdateWindow::showChecking() {
    headline_->setText(tr("Checking for updates…"));
    detail_->clear();
    notes_->clear();
    setMode(Mode::checking);
}

void UpdateWindow::showUpdate(const AppcastItem& item, const QString& currentVersion) {
    headline_->setText(tr("A new version of %1 is available!").arg(appName_));
    detail_->setText(tr("%1 %2 is now available—you have %3. Would you like to download it now?")
                         .arg(appName_, item.displayVersion, currentVersion));
    // Empty notes are replaced by a fixed plain-text line; otherwise the notes are rendered as
    // HTML through NotesView.
    if (item.notes.isEmpty()) notes_->setPlainText(tr("No release notes were given."));
    else notes_->setHtml(item.notes);
    setMode(Mode::update);
}

void UpdateWindow::showMessage(const QString& headline, const QString& detail) {
    headline_->setText(headline);
    detail_->setText(detail);
    notes_->clear();
    setMode(Mode::message);
}

QString UpdateWindow::headline() const { return headline_->text(); }
QString UpdateWindow::detail() const { return detail_->text(); }
QString UpdateWindow::notesHtml() const { return notes_->toHtml(); }

void UpdateWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Returns without answering when a button started the close, since finish emits that answer
    // itself, or when the window is already hidden.
    if (closingFromButton_ || !isVisible()) return;
    // Closing the window by its frame is the gentlest answer of the shown mode, and like any
    // answer it shows the user has seen the window.
    emit attended();
    switch (mode_) {
    case Mode::update:
        emit updateChoice(Choice::remindLater);
        break;
    case Mode::checking:
        emit checkCancelled();
        break;
    case Mode::message:
        emit messageDismissed();
        break;
    }
}

bool UpdateWindow::eventFilter(QObject* watched, QEvent* event) {
    // A click or a key press anywhere in the window: the user is dealing with it. Being
    // activated alone is not enough, since some desktops activate every new window.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) emit attended();
    // Never consumes the event, so clicks and keys still reach their widgets.
    return QWidget::eventFilter(watched, event);
}
