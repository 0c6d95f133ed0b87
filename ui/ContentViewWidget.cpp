/*
 * Builds the popover's root view as one vertical stack: top bar, tab bar, a slot for the volume
 * slider, a scroll area holding the selected direction's list section above a fixed empty area,
 * and the bottom bar. Each part is bound to the shared ContentView state. The constructor builds
 * every part once and then connects the state's signals. A tab change swaps the slider and, only
 * when the tab really differs, the list section; a device change swaps only the slider.
 * makeRootView wires the state to the shared engine instances and gives its ownership to the root
 * widget.
 */
#include "ContentViewWidget.h"

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "BottomBarView.h"
#include "ContentView.h"
#include "DeviceTabBar.h"
#include "EmptyListContextMenu.h"
#include "ListSectionBinding.h"
#include "PopoverHost.h"
#include "VolumeSliderView.h"
#include "engine/AggregateDeviceManager.h"
#include "engine/AudioManager.h"
#include "engine/InProcessNotificationCenter.h"

namespace {
// Forwards to makeListSection; replaceListSection passes the scroll area's content widget as
// parent, so the section lives inside the list.
QWidget* makeSection(ContentView& state, DeviceTab tab, QWidget* parent) { return makeListSection(state, tab, parent); }
}  // namespace

// services is moved into services_, and its pointers are used later by the slider and tab bar, so
// they must outlive this widget; the state is held by reference.
ContentViewWidget::ContentViewWidget(ContentView& state, Services services, QWidget* parent)
    : QWidget(parent), state_(state), services_(std::move(services)) {
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // The outer layout has no margins or spacing, so every gap between parts comes from the inner
    // margins and the 6-pixel spacing below.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    topBar_ = new TopBarView(state_.showingHelpBinding(), services_.topBar, this);
    stack->addWidget(topBar_);

    tabBar_ = new DeviceTabBar(state_.selectedTabBinding(), *services_.analytics, this);
    auto* tabs = new QVBoxLayout;
    tabs->setContentsMargins(16, 4, 16, 4);
    tabs->addWidget(tabBar_);
    stack->addLayout(tabs);

    // An empty layout is reserved between the tabs and the list, so a replaced slider always lands
    // in the same place in the stack.
    sliderSlot_ = new QVBoxLayout;
    sliderSlot_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(sliderSlot_);
    stack->addSpacing(6);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("deviceList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content widget holds the section (inserted at index 0 later), then the empty area, then
    // a stretch, so a short list keeps the empty area right under the section and leaves the rest
    // blank.
    auto* rows = new QWidget;
    rows->setAutoFillBackground(false);
    listRows_ = new QVBoxLayout(rows);
    listRows_->setContentsMargins(0, 0, 0, 0);
    listRows_->setSpacing(0);
    emptyArea_ = new EmptyListContextMenu([this] { state_.startMultiDeviceFromContextMenu(); }, rows);
    emptyArea_->setObjectName(QStringLiteral("emptyArea"));
    emptyArea_->setFixedHeight(kEmptyAreaHeight);
    emptyArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    listRows_->addWidget(emptyArea_);
    listRows_->addStretch(1);
    list_->setWidget(rows);
    list_->viewport()->setAutoFillBackground(false);
    // Stretch factor 1 gives the list all the height the bars leave over.
    stack->addWidget(list_, 1);

    bottomBar_ = new BottomBarView(
        state_.selectedTab(), state_.forceEnabledBinding(DeviceTab::input), state_.forceEnabledBinding(DeviceTab::output),
        [this](bool on) { state_.toggleForceInput(on); }, [this](bool on) { state_.toggleForceOutput(on); }, this);
    stack->addWidget(bottomBar_);

    sectionTab_ = state_.selectedTab();
    // Section and slider are built here, before any signal is connected, so the first view matches
    // the state without waiting for a change.
    replaceListSection();
    updateVolumeSlider();

    connect(&state_, &ContentView::showingHelpChanged, topBar_, &TopBarView::sync);
    connect(&state_, &ContentView::selectedTabChanged, this, [this] {
        tabBar_->sync();
        bottomBar_->setSelectedTab(state_.selectedTab());
        updateVolumeSlider();
        // The section is rebuilt only when the tab differs from the one it was built for, so a
        // repeated signal for the same tab keeps the section and its scroll position.
        if (state_.selectedTab() != sectionTab_) replaceListSection();
    });
    connect(&state_, &ContentView::currentInputDeviceIDChanged, this, &ContentViewWidget::updateVolumeSlider);
    connect(&state_, &ContentView::currentOutputDeviceIDChanged, this, &ContentViewWidget::updateVolumeSlider);
    connect(&state_, &ContentView::forceInputEnabledChanged, bottomBar_, &BottomBarView::sync);
    connect(&state_, &ContentView::forceOutputEnabledChanged, bottomBar_, &BottomBarView::sync);
    connect(&state_, &ContentView::newlyCreatedAggregateUIDChanged, this, [this] {
        // scrollToNewAggregate may call back later; the QPointer turns that call into nothing once
        // this widget has been destroyed.
        QPointer<ContentViewWidget> self(this);
        state_.scrollToNewAggregate(state_.newlyCreatedAggregateUID(), [self](const std::string& identity) {
            if (self) self->scrollToCentre(identity);
        });
    });
}

ContentViewWidget::~ContentViewWidget() = default;

// A non-spontaneous show is one the application triggers, not the window system re-exposing a
// window, so setUpOnAppear runs once per programmatic show.
void ContentViewWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every opening of the popover.
    if (!event->spontaneous()) state_.setUpOnAppear();
}

// The identity combines the tab with the devices currently shown for it; while it is unchanged and
// a slider exists, the slider is kept, so unrelated changes do not rebuild it.
void ContentViewWidget::updateVolumeSlider() {
    const QString identity = VolumeSliderView::identity(state_.selectedTab(), state_.currentInputDeviceID(),
                                                        state_.currentOutputDeviceID());
    if (slider_ && identity == sliderIdentity_) return;
    // The old slider goes at once, and its device listeners with it.
    delete slider_;
    sliderIdentity_ = identity;
    // A slider is always created, but it is shown only when it has a device; one without a device
    // stays hidden in the slot.
    slider_ = new VolumeSliderView(*services_.audio, state_.selectedTab(), state_.currentInputDeviceID(),
                                   state_.currentOutputDeviceID(), this);
    sliderSlot_->addWidget(slider_);
    // A child made after its parent was shown is shown by hand.
    if (slider_->device()) slider_->show();
}

void ContentViewWidget::replaceListSection() {
    // Deleting the previous section also removes it from listRows_, so insertWidget(0) below
    // always puts the single current section above the empty area.
    delete section_;
    sectionTab_ = state_.selectedTab();
    section_ = makeSection(state_, sectionTab_, list_->widget());
    section_->setObjectName(QStringLiteral("list-top"));
    // The "identity" property lets scrollToCentre find the section's top by the string "list-top".
    section_->setProperty("identity", QStringLiteral("list-top"));
    listRows_->insertWidget(0, section_);
    section_->show();
    // The new section starts at the top of the list, without an animation of its own.
    list_->verticalScrollBar()->setValue(0);
}

// Searches every descendant of the list's content widget; when several share the identity, the
// last one found wins. The bar value is the target's vertical centre minus half the viewport
// height, clamped to the bar's range. Example: centre 500 and viewport 300 tall give 350; centre
// 100 gives -50, clamped to 0.
void ContentViewWidget::scrollToCentre(const std::string& identity) {
    QWidget* target = nullptr;
    for (QWidget* w : list_->widget()->findChildren<QWidget*>())
        if (w->property("identity").toString() == QString::fromStdString(identity)) target = w;
    if (!target) return;
    QScrollBar* bar = list_->verticalScrollBar();
    const int centre = target->mapTo(list_->widget(), QPoint(0, target->height() / 2)).y();
    const int to = qBound(bar->minimum(), centre - list_->viewport()->height() / 2, bar->maximum());
    // The animation is parented here and deletes itself when it stops, so repeated calls leave
    // nothing behind.
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(150);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Each host field that is set overrides the audio manager's defaults, clock or main queue; unset
// fields fall back to them. The state is created without a parent and then parented to the root,
// so it is destroyed with the root widget.
QWidget* ContentViewWidget::makeRootView(const PopoverHost& host) {
    AudioManager& audio = AudioManager::shared();
    auto* state =
        new ContentView(audio, AggregateDeviceManager::shared(), InProcessNotificationCenter::defaultCenter(), host);
    Services services;
    services.audio = &audio;
    services.analytics = &audio.analytics();
    services.topBar.defaults = host.defaults ? host.defaults : &audio.defaults();
    services.topBar.clock = host.clock ? host.clock : &audio.clock();
    services.topBar.mainQueue = host.mainQueue ? host.mainQueue : &audio.mainQueue();
    services.topBar.analytics = &audio.analytics();
    services.topBar.showSettingsMenu = host.showSettingsMenu;
    services.topBar.donateURL = TopBarView::usableDonateURL(host.donateURL);
    auto* root = new ContentViewWidget(*state, std::move(services));
    state->setParent(root);
    return root;
}
