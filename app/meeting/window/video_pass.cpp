/*
 * Decides which members' tiles the meeting window shows and which videos play in them, page by
 * page. Page turns, mode changes and member or camera events alter the layout state and then run
 * the layout pass. The pass filters the roster into a display list, counts the pages, picks the
 * page of the stack, has LayoutPlanner compare the wanted page with the tiles in use, swaps tiles
 * and finally subscribes to streams. The share state is pulled in through a seam before it is
 * used, and updatePageManageWidget() keeps the arrows and the page label in step, starting a pass
 * itself when the current page no longer exists. Media calls go through PassMedia, so the pass
 * itself never touches the adapter.
 */
#include "meeting/window/video_pass.h"

#include <QLabel>
#include <QSet>
#include <QStackedWidget>

#include <algorithm>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_my_info.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/member_directory.h"
#include "media/video/nc_video_widget.h"
#include "shell/widgets/app_setup.h"

namespace kelo {
namespace meetingwindow {

namespace {

// Positions in the window's stack: the members' grid and the share view. The other pages are
// chosen by widget, not by number.
constexpr int kTabAll = 0;
constexpr int kTabScreen = 1;

const char kGridStyle[] = "#meetingWidget_VideoLayout{background-color:#111111;}";
const char kSpeedStyle[] = "#meetingWidget_VideoLayout{background-color:#222222;}";
// Fewer than two members to show: the grid's own dark grey (its palette), which is what showed
// there when this style named no colour.
const char kNoBackgroundStyle[] = "#meetingWidget_VideoLayout{background-color:#111111;}";
// NEIGHT is a marker, not CSS: setPageLabelText() replaces it with half the label's height (24
// high gives 12), which rounds the ends. The style must not be applied before that.
const char kPageLabelStyle[] =
    "color: #FFFFFF; border-radius:NEIGHT;background-color: rgba(0,0,0,0.5);padding:2px 17px 2px 17px;";

// Forwards the pass's media calls to the adapter. The adapter is held as a plain pointer and not
// owned, so it must outlive this object.
class AdapterMedia : public PassMedia {
public:
    explicit AdapterMedia(NCSDKAdapter* adapter) : m_adapter(adapter) {}
    QList<MeetingUser> members() const override { return m_adapter->getMeetingMembers(); }
    MeetingUser member(uint64_t uid) const override { return m_adapter->getMeetingUserInfo(uid); }
    int memberCount() const override { return m_adapter->getMemberListSize(); }
    int micOpenCount() const override { return m_adapter->getMicOpenMemberCount(); }
    bool isCustomName() const override { return m_adapter->getIsCustomName(); }
    QString ownMeetingName() const override { return m_adapter->getOnMeetingUserName(); }
    void startPlay(const UserKey& key, kelo::video::IVideoWidget* tile, bool share) override {
        m_adapter->startPlayVideo(key, tile, share);
    }
    void stopPlay(const UserKey& key, bool share) override { m_adapter->stopPlayVideo(key, share); }
    void subscribe(const std::vector<UserKey>& keys, bool share) override { m_adapter->subscribeVideo(keys, share); }
    void removeSubscribe(uint64_t uid) override { m_adapter->removeSubscribeVideo(uid); }
    void returnFreeMemoryAfterStops() override { m_adapter->afterPendingCalls([] { kelo::returnFreeMemory(); }); }
    void startCamera() override { m_adapter->startCaptureVideo(0, 0); }
    void stopCamera() override { m_adapter->stopCaptureVideo(); }
    // Asks for device index 0. The result matters: onSetMicError() stores it as the new microphone
    // wish.
    bool startMic() override {
        confkit::DeviceInfo device;
        device.index = 0;
        return m_adapter->startAudioCapture(device, true);
    }
    void stopMic() override { m_adapter->stopAudioCapture(true); }

private:
    NCSDKAdapter* m_adapter;
};

// What the tiles read of the meeting (names, speaker, camera for the avatar, member count),
// answered from the roster the pass sees.
class RosterDirectory : public kelo::tiles::IMemberDirectory {
public:
    explicit RosterDirectory(PassMedia* media) : m_media(media) {}
    kelo::video::UserKey myUserKey() const override { return UserKey::myUserKey(); }
    kelo::tiles::TileMember member(uint64_t uid) const override {
        // Uid 0 means nobody and is answered with an empty record without asking the roster.
        return uid == 0 ? kelo::tiles::TileMember() : tileMember(m_media->member(uid));
    }
    QList<kelo::tiles::TileMember> members() const override {
        QList<kelo::tiles::TileMember> out;
        for (const MeetingUser& user : m_media->members()) out << tileMember(user);
        return out;
    }
    int memberCount() const override { return m_media->memberCount(); }

private:
    static kelo::tiles::TileMember tileMember(const MeetingUser& user) {
        kelo::tiles::TileMember m;
        m.uid = user.uid;
        m.name = user.name;
        m.role = user.role;
        m.speaker = user.speaker;
        m.camera = user.camera;
        return m;
    }
    PassMedia* m_media;
};

// Accepts a null tile and a tile without a renderer, so callers need not check either.
void clearPicture(NCVideoWidget* tile) {
    if (tile != nullptr && tile->renderer() != nullptr) tile->renderer()->blankPicture();
}

bool isSpeaker(const MeetingUser& user) {
    return user.speaker == kMemberSpeaker;
}

} // namespace

std::unique_ptr<PassMedia> adapterMedia(NCSDKAdapter* adapter) {
    return std::make_unique<AdapterMedia>(adapter);
}

// An entry that fills a second tile beside a lone member in quick speed mode.
// removeAbsentPlayers() spares its tile by this uid, since no roster check would find it.
MeetingUser placeholderMember() {
    return MeetingUser(kPlaceholderUid, 1, 1);
}

// Filters the roster without reordering it; runPass() relies on that when it looks at the first
// entry for the speaker. Outside quick speed mode members are dropped only by the no-video filter.
// Quick speed mode keeps just the speaker, a remote sharer and the local user with an open camera.
QList<MeetingUser> displayList(const QList<MeetingUser>& roster, const LayoutState& state) {
    QList<MeetingUser> out;
    if (state.videoMode != kVideoModeQuickSpeed) {
        for (const MeetingUser& user : roster) {
            // With the filter on, a speaker with a closed camera, a member with a closed one and a
            // member with an open one come out as the first and the third.
            if (state.noVideoFilter && user.camera == kMemberDeviceClosed && !isSpeaker(user)) continue;
            out << user;
        }
        return out;
    }
    for (const MeetingUser& user : roster) {
        // One chain instead of separate tests, so a speaker who also shares is listed once.
        if (isSpeaker(user)) {
            out << user;
        } else if (state.isShareScreen && user.uid == state.shareUid && user.uid != state.ownUid) {
            out << user;
        } else if (user.uid == state.ownUid && user.camera == kMemberDeviceOpen) {
            out << user;
        }
    }
    // A lone entry gets a partner in two cases: a remote member while somebody else shares, or the
    // local user who is not the speaker. A lone remote speaker without a share stays alone and
    // fills the view.
    if (out.size() == 1) {
        const MeetingUser& only = out.first();
        const bool otherShares = state.isShareScreen && state.shareUid != state.ownUid;
        // The reference into the list is read here for the last time; the prepend below may move
        // the entries.
        if ((only.uid != state.ownUid && otherShares) || (only.uid == state.ownUid && !isSpeaker(only))) {
            xlog::logi("PC_APP:%d:[%s]: insert fake user", __LINE__, "NCMeetingWidget::meetingUsers");
            out.prepend(placeholderMember());
        }
    }
    return out;
}

// Only the own tile can take the separate meeting name, and only without a custom name: with the
// record "Ann" and the meeting name "Ann B", the tile reads "Ann B", or "Ann" once the name is
// custom. A member without any name is shown by uid.
QString tileName(const MeetingUser& user, uint64_t ownUid, bool customName, const QString& ownMeetingName) {
    QString name = user.name;
    if (user.uid == ownUid && !customName && !ownMeetingName.isEmpty()) name = ownMeetingName;
    return name.isEmpty() ? QString::number(user.uid) : name;
}

VideoPass::VideoPass(PassMedia* media, const PassWidgets& widgets, Seams seams, QObject* parent)
    : QObject(parent), m_media(media), m_w(widgets), m_seams(std::move(seams)) {
    m_state.ownUid = ownUid();
    // The tiles show the names and avatars of this roster while the window lives.
    m_directory = std::make_unique<RosterDirectory>(media);
    // Tiles look members up through this one registered pointer, which is not an owning one; the
    // destructor has to withdraw it before m_directory goes.
    kelo::tiles::setMemberDirectory(m_directory.get());
}

VideoPass::~VideoPass() {
    // Withdraws the directory only while it is still the registered one, so a pass created later
    // keeps its own.
    if (kelo::tiles::memberDirectory() == m_directory.get()) kelo::tiles::setMemberDirectory(nullptr);
}

// The seam takes precedence; without it the uid comes from the login data.
uint64_t VideoPass::ownUid() const {
    return m_seams.ownUid ? m_seams.ownUid() : ProtoMyInfo::instance()->getUid();
}

// Copies the share state of the window into the layout state. Methods that depend on the share
// call it first, because the share can change between two events. Without the seam, the values
// given to setShare() stay in force.
void VideoPass::syncShare() {
    if (!m_seams.share) return;
    const ShareState share = m_seams.share();
    m_state.isShareScreen = share.isShareScreen;
    m_stCurShareKey = share.key;
    m_state.shareUid = share.key.uid;
}

// Without the seam the meeting counts as connected, so applyMedia() goes ahead.
bool VideoPass::connected() const {
    return m_seams.connected ? m_seams.connected() : true;
}

// Meant for use without the share seam: with one, the next syncShare() overwrites these values.
void VideoPass::setShare(bool isShareScreen, const UserKey& key) {
    m_state.isShareScreen = isShareScreen;
    m_stCurShareKey = key;
    m_state.shareUid = key.uid;
}

void VideoPass::setNoVideoFilter(bool filter) {
    if (m_state.noVideoFilter == filter) return;
    m_state.noVideoFilter = filter;
    // The filter changes the number of pages, so the page is brought back into range before the
    // tiles are laid out.
    updatePageManageWidget();
    updateUserLayout();
}

void VideoPass::setSplitViewCount(int count) {
    syncShare();
    // Other counts are ignored and leave the former split in place.
    if (count != 4 && count != 9) return;
    m_state.splitViewCount = count;
    m_w.videoLayout->setSplitViewCount(count);
    // With one or two tiles on the first page a new split changes nothing worth a rebuild; the
    // stored count serves the next pass.
    if (m_w.videoLayout->getUseWidgetQueue().size() > 2 || m_state.currentPage > 0) {
        if (m_state.currentPage != 0) {
            // Back to the first ordinary page: after the speaker's page and the share page.
            const QList<MeetingUser> roster = m_media->members();
            int first = (!roster.isEmpty() && isSpeaker(roster.first())) ? 1 : 0;
            if (m_state.isShareScreen) first += 1;
            // With a speaker at the head and a share on show this gives 1 + 1 = 2. It is not
            // checked against the page count here; updatePageManageWidget() below pulls it back to
            // the last page when there are fewer.
            m_state.currentPage = first;
            xlog::logi("PC_APP:%d:[%s]: CurrentPage=%d", __LINE__, "NCMeetingWidget::onSplitViewChanged", first);
        }
        updatePageManageWidget();
        updateUserLayout();
    }
}

// Indexes 0 and 4 both mean four tiles and 1 means nine; any other index, or the split already in
// use, does nothing.
void VideoPass::changeSplitViewCount(int index) {
    int count = 0;
    if (index == 0 || index == 4) count = 4;
    if (index == 1) count = 9;
    if (count == 0 || count == m_state.splitViewCount) return;
    // One change per second: a second one within the same second is dropped.
    const uint32_t now = protoSystemTimeInSecond();
    // Compares clock seconds, not elapsed time: changes at 10.2 and 10.9 count as one, while 10.9
    // and 11.1 both pass. Zero means that no change was made yet.
    if (m_lastSplitChangeTime != 0 && m_lastSplitChangeTime == now) return;
    m_lastSplitChangeTime = now;
    // Back to 4 tiles closes the function toast that proposed it.
    if (count == 4) emit funcToastHidden(4);
    setSplitViewCount(count);
}

void VideoPass::setVideoMode(int mode) {
    // The range test relies on the video and audio modes being the lowest and highest values.
    // Choosing the current mode again does nothing.
    if (mode < kVideoModeVideo || mode > kVideoModeAudio || mode == m_state.videoMode) return;
    xlog::logi("PC_APP:%d:[%s]: oldMode=%d, newMode = %d", __LINE__, "NCMeetingWidget::onChangeVideoModel",
               m_state.videoMode, mode);
    // Must be cleared before the layout calls below, since runPass() returns early while it is
    // set.
    if (m_state.videoMode == kVideoModeAudio) m_bIsAudioMode = false;
    m_state.videoMode = mode;
    if (mode == kVideoModeVideo) {
        m_w.stack->setCurrentIndex(kTabAll);
        updatePageManageWidget();
        updateUserLayout();
    } else if (mode == kVideoModeQuickSpeed) {
        // Only a first choice: the pass moves on to the grid or the share view as soon as the
        // display list has an entry.
        m_w.stack->setCurrentWidget(m_w.speedPage);
        updatePageManageWidget();
        updateUserLayout();
    } else {
        // Audio: no video is received; the tiles stay as they are under the audio page.
        m_media->subscribe({}, false);
        m_lastSubscription.clear();
        m_w.previous->hide();
        m_w.next->hide();
        m_w.pageLabel->hide();
        m_w.stack->setCurrentWidget(m_w.audioPage);
        m_bIsAudioMode = true;
        emit funcToastHidden(4);
    }
}

void VideoPass::setHeadImage(uint64_t uid, const QString& path) {
    // Stored even when the member has no tile now; the pass hands the picture over when the tile
    // appears.
    m_mapHeadImages.insert(uid, path);
    if (NCVideoWidget* tile = tileOf(uid)) {
        tile->setHeadImage(uid, path);
        tile->update();
    }
}

// Reads the own uid again each time, because displayList() tells the local user from the others by
// it.
QList<MeetingUser> VideoPass::buildDisplay() {
    m_state.ownUid = ownUid();
    m_lastDisplay = displayList(m_media->members(), m_state);
    return m_lastDisplay;
}

// Describes the whole roster rather than the display list, so filtered members still count. An
// empty roster leaves firstIsSpeaker false.
RosterHead VideoPass::rosterHead() const {
    const QList<MeetingUser> roster = m_media->members();
    RosterHead head;
    head.empty = roster.isEmpty();
    head.firstIsSpeaker = !roster.isEmpty() && isSpeaker(roster.first());
    return head;
}

std::vector<UserKey> VideoPass::tilesInUse() const {
    std::vector<UserKey> keys;
    const auto players = m_w.videoLayout->getUserPlayerMap();
    for (auto it = players.cbegin(); it != players.cend(); ++it) keys.push_back(UserKey(it.key()));
    return keys;
}

// Finds a member's camera tile by uid alone. Share tiles are skipped, as a sharer's would carry
// the same uid. Null is an ordinary result: the member may be on another page.
NCVideoWidget* VideoPass::tileOf(uint64_t uid) const {
    for (NCVideoWidget* tile : m_w.videoLayout->getUseWidgetQueue()) {
        if (!tile->isShareTile() && tile->getUserKey().uid == uid) return tile;
    }
    return nullptr;
}

void VideoPass::dressTile(NCVideoWidget* tile, const MeetingUser& user) {
    tile->setRole(user.role);
    // The two setters take opposite senses: true means closed for the microphone and open for the
    // camera. A device value other than open therefore shows as closed in both.
    tile->setMicStatus(user.mic != kMemberDeviceOpen);
    tile->setCameraStatus(user.camera == kMemberDeviceOpen);
    tile->setSpeakerStatus(user.speaker);
    tile->setMeetingName(tileName(user, m_state.ownUid, m_media->isCustomName(), m_media->ownMeetingName()));
}

void VideoPass::placeArrows() {
    const QSize stack = m_w.stack->size();
    // In a stack of 800 by 600 an arrow of 40 by 60 lands at (0, 270) on the left and (760, 270)
    // on the right.
    m_w.previous->move(0, stack.height() / 2 - m_w.previous->height() / 2);
    m_w.next->move(stack.width() - m_w.next->width(), stack.height() / 2 - m_w.next->height() / 2);
}

void VideoPass::setPageLabelText() {
    // Pages are counted from 0 but shown from 1, so page 0 of three reads "1/3". The label is
    // resized before its height is read for the corner radius.
    m_w.pageLabel->setText(QString::number(m_state.currentPage + 1) + "/" + QString::number(m_nPageCount));
    m_w.pageLabel->adjustSize();
    QString style = QString::fromLatin1(kPageLabelStyle);
    style.replace("NEIGHT", QString::number(m_w.pageLabel->height() / 2));
    m_w.pageLabel->setStyleSheet(style);
}

void VideoPass::placeSpeedTip() {
    const int barHeight = m_seams.bottomBarHeight ? m_seams.bottomBarHeight() : 0;
    m_w.speedTip->setFixedSize(380, 250);
    // In a window of 1000 by 700 with a bar of 60, x is 310 - 20 = 290 and y is 225 - 60 - 3 =
    // 162.
    m_w.speedTip->move((m_w.window->width() - 380) / 2 - 20, (m_w.window->height() - 250) / 2 - barHeight - 3);
    m_w.speedTip->show();
    m_w.speedTip->raise();
}

// ---- the pass

void VideoPass::updateUserLayout() {
    if (m_bInPass) {
        // A step of this pass (a sharer's tile released) asked for another one: it runs next.
        m_bPassAgain = true;
        return;
    }
    // Requests made while a pass runs only set a flag, so tiles are never swapped by a second pass
    // inside the first. The flag is cleared before each run; several requests during one run lead
    // to a single further run with fresh state.
    m_bInPass = true;
    do {
        m_bPassAgain = false;
        runPass();
    } while (m_bPassAgain);
    m_bInPass = false;
}

// The order matters: the page is settled first, then the stack, then the tiles, then the media.
// applyMedia() and ownTileOnSharePage() read the stack's current index and would act on the former
// page if they ran earlier.
void VideoPass::runPass() {
    syncShare();
    xlog::logi("PC_APP:%d:[%s]: updateUserLayout", __LINE__, "NCMeetingWidget::updateUserLayout");
    // In audio mode tiles, subscriptions and the page number stay untouched.
    if (m_bIsAudioMode) {
        m_w.audioPage->raise();
        return;
    }
    placeArrows();
    const QList<MeetingUser> display = buildDisplay();
    m_nPageCount = kelo::meetingwindow::pageCount(display, rosterHead(), m_state);
    if (m_state.currentPage >= m_nPageCount) m_state.currentPage = repairedPage(m_state.currentPage, m_nPageCount);
    // A fixed copy for this run. Releasing a departed sharer's tile below can change the page in
    // m_state, and the repeated run then picks that up.
    const int page = m_state.currentPage;
    const bool remoteShare = m_state.remoteShare();
    const bool quick = m_state.videoMode == kVideoModeQuickSpeed;
    m_w.videoLayout->setUserNum(display.size());
    m_w.videoLayout->setNoVideoFilter(m_state.noVideoFilter);
    m_w.speedTip->hide();

    // Quick speed mode shows its own page only when there is nobody to display; otherwise it uses
    // the share view or the grid.
    if (quick) {
        if (display.isEmpty()) {
            m_w.previous->hide();
            m_w.next->hide();
            m_w.stack->setCurrentWidget(m_w.speedPage);
            m_w.videoLayout->setStyleSheet(kGridStyle);
        } else {
            if (remoteShare && page != 0)
                xlog::logi("PC_APP:%d:[%s]: speed_mode should have one page,now is error, m_nCurrentPage = %d",
                           __LINE__, "NCMeetingWidget::updateUserLayout", page);
            m_w.stack->setCurrentIndex(remoteShare && page == 0 ? kTabScreen : kTabAll);
            m_w.videoLayout->setStyleSheet(kSpeedStyle);
            placeSpeedTip();
        }
    }
    // The tip is for a view without a speaker, so it goes again when the speaker heads the list.
    if (!display.isEmpty() && isSpeaker(display.first())) m_w.speedTip->hide();
    m_w.videoLayout->setIsFirstPage(page == 0);

    // Arrows.
    const bool several = m_nPageCount > 1;
    if (page == 0) {
        m_w.previous->hide();
        if (remoteShare) {
            m_w.stack->setCurrentIndex(kTabScreen);
            m_w.speedTip->hide();
        }
    } else if (several) {
        m_w.previous->show();
        m_w.previous->raise();
    }
    // The first comparison covers a page count of 0, where page 0 equals the count; the second is
    // the ordinary last page, such as page 2 of three.
    if (page == m_nPageCount || page == m_nPageCount - 1) {
        m_w.next->hide();
    } else if (several) {
        m_w.next->show();
        m_w.next->raise();
    }

    // The stack page.
    const uint64_t shareUid = m_stCurShareKey.uid;
    // Judged by the key alone, so it can hold while the share flag says otherwise.
    const bool othersShareKey = shareUid != 0 && shareUid != m_state.ownUid;
    if (!m_state.noVideoFilter) {
        if (m_state.videoMode == kVideoModeVideo) {
            if (othersShareKey) {
                // If the roster does not hold the sharer, the stack is left on the page it has.
                if (m_media->member(shareUid).uid != 0) m_w.stack->setCurrentIndex(page == 0 ? kTabScreen : kTabAll);
            } else {
                m_w.stack->setCurrentIndex(kTabAll);
            }
        }
    } else {
        if (!othersShareKey) {
            // With the filter on and no camera open the list can be empty; the page that says so
            // is used in video mode only.
            if (display.isEmpty()) {
                if (m_state.videoMode == kVideoModeVideo) m_w.stack->setCurrentWidget(m_w.noVideoPage);
            } else {
                m_w.stack->setCurrentIndex(kTabAll);
            }
        } else {
            m_w.stack->setCurrentIndex(page == 0 ? kTabScreen : kTabAll);
        }
        if ((!display.isEmpty() || shareUid != 0) && several) {
            if (page == 0) {
                m_w.next->show();
                m_w.next->raise();
            } else {
                m_w.previous->show();
                m_w.previous->raise();
                if (page < m_nPageCount - 1) {
                    m_w.next->show();
                    m_w.next->raise();
                }
            }
        }
    }

    // Tiles: only a page that differs from the tiles in use is rebuilt.
    const LayoutPlan plan = LayoutPlanner::plan(display, m_state, tilesInUse(), m_mapAddUsers, m_mapDelUsers);
    xlog::logi("PC_APP:%d:[%s]: updateCurrentPage=%d", __LINE__, "NCMeetingWidget::updateUserLayout", plan.rebuild);
    xlog::logi("PC_APP:%d:[%s]: MeetingUser.size=%d, m_nCurrentPage=%d, pages=%d, tiles=%d", __LINE__,
               "NCMeetingWidget::updateUserLayout", display.size(), page, m_nPageCount,
               m_w.videoLayout->getUseWidgetQueue().size());
    // Removals come before additions, so that the released tiles are free for the arriving members
    // and no new ones have to be made.
    for (const UserKey& key : plan.removeKeys) {
        xlog::logi("PC_APP:%d:[%s]: delUser uid = %llu", __LINE__, "NCMeetingWidget::getModelAndUIChangeList",
                   static_cast<unsigned long long>(key.uid));
        pStopPlay(key, true);
        m_w.videoLayout->removePlayer(key);
    }
    for (const MeetingUser& user : plan.addList) {
        xlog::logi("PC_APP:%d:[%s]: addUser uid = %llu", __LINE__, "NCMeetingWidget::getModelAndUIChangeList",
                   static_cast<unsigned long long>(user.uid));
        const UserKey key = user.key();
        // The tile is dressed here because pStartPlay() sets only role and speaker mark, and
        // returns early for a closed camera; name and device marks would be missing.
        if (NCUserVideoWidget* tile = m_w.videoLayout->addPlayer(key)) dressTile(tile, user);
        pStartPlay(key, true);
    }

    applyMedia(plan);
    if (m_seams.refreshOwnName)
        m_seams.refreshOwnName();
    // Sorted once all additions are done, since new tiles join in the order they were added and
    // not in the plan's order.
    m_w.videoLayout->sortByModel(std::vector<kelo::video::UserKey>(plan.order.begin(), plan.order.end()));
    for (NCVideoWidget* tile : m_w.videoLayout->getUseWidgetQueue()) tile->setNetLevel(0);

    setPageLabelText();
    m_w.pageLabel->setVisible(several && !quick);
    m_w.pageLabel->raise();

    // Comes after the stack page is final, as it acts on the index found there.
    ownTileOnSharePage();

    for (NCVideoWidget* tile : m_w.videoLayout->getUseWidgetQueue()) {
        const uint64_t uid = tile->getUserKey().uid;
        // A tile may have belonged to another member before, so its picture is set from the map
        // again; without an entry it gets an empty path instead of the former member's.
        tile->setHeadImage(uid, m_mapHeadImages.value(uid));
        tile->update();
    }

    if (display.size() < 2) {
        m_w.videoLayout->setStyleSheet(kNoBackgroundStyle);
    } else {
        m_w.videoLayout->setStyleSheet(quick ? kSpeedStyle : kGridStyle);
    }
    xlog::logi("PC_APP:%d:[%s]: updateUserLayout_end", __LINE__, "NCMeetingWidget::updateUserLayout");
}

void VideoPass::applyMedia(const LayoutPlan& plan) {
    // While disconnected nothing is sent and the last subscription is kept as recorded.
    if (!connected()) return;
    NCVideoWidget* shareTile = m_w.screenLayout->getSharePlayer();
    const bool remoteShare = m_state.remoteShare();
    // On the share page the camera subscription is recorded as empty and only the share plays; the
    // method ends there, so the plan's subscription is not sent.
    if (m_state.currentPage == 0 && remoteShare && m_state.videoMode != kVideoModeAudio) {
        m_media->subscribe({}, true);
        m_lastSubscription.clear();
        // The share keeps playing across passes; it starts once.
        if (shareTile != nullptr && !shareTile->isPlaying()) {
            m_media->startPlay(m_stCurShareKey, shareTile, true);
            shareTile->onPlayStart();
        }
        return;
    }
    // Reached on the other pages: a share still playing is stopped, so it does not run on behind
    // the grid. Returning to page 0 finds the tile stopped and starts it again.
    if (m_w.stack->currentIndex() != kTabScreen && remoteShare && shareTile != nullptr && shareTile->isPlaying()) {
        m_media->stopPlay(m_stCurShareKey, true);
        shareTile->onPlayStop();
    }
    m_media->subscribe(plan.subscription, false);
    m_lastSubscription = plan.subscription;
}

// In quick speed mode the grid is hidden behind a remote share, so the own camera picture moves
// into the share view. In other modes, or away from the share page, that extra tile is taken out
// again.
void VideoPass::ownTileOnSharePage() {
    const UserKey own = UserKey::myUserKey();
    NCUserVideoWidget* shareOwn = m_w.screenLayout->getPlayer(own);
    if (m_state.videoMode != kVideoModeQuickSpeed || m_w.stack->currentIndex() != kTabScreen) {
        if (shareOwn != nullptr) {
            m_w.screenLayout->removePlayer(own);
            if (shareOwn->isPlaying()) shareOwn->onPlayStop();
        }
        return;
    }
    const MeetingUser me = m_media->member(m_state.ownUid);
    if (me.camera == kMemberDeviceOpen) {
        // The grid's own tile is released first, so the own video plays in one tile at a time.
        if (m_w.videoLayout->getPlayer(own) != nullptr) pStopPlay(own, true);
        NCUserVideoWidget* tile = m_w.screenLayout->addPlayer(own);
        // A tile that already plays is left alone, which keeps repeated passes from restarting the
        // own video.
        if (tile == nullptr || tile->isPlaying()) return;
        dressTile(tile, me);
        m_media->startPlay(own, tile, false);
        tile->onPlayStart();
    } else {
        // The stop is sent even when the share view holds no own tile, since the video may have
        // been started elsewhere.
        m_media->stopPlay(own, false);
        if (shareOwn != nullptr) {
            m_w.screenLayout->removePlayer(own);
            shareOwn->onPlayStop();
        }
    }
}

// Recounts the pages and fits arrows, label and current page to the result. It can run a pass
// itself, but only when the current page lies beyond the last one.
void VideoPass::updatePageManageWidget() {
    syncShare();
    const QList<MeetingUser> display = buildDisplay();
    m_nPageCount = kelo::meetingwindow::pageCount(display, rosterHead(), m_state);
    const QSize stack = m_w.stack->size();
    m_w.pageLabel->adjustSize();
    m_w.pageLabel->move(stack.width() / 2 - m_w.pageLabel->width() / 2, stack.height() - 3 - m_w.pageLabel->height());
    m_w.next->move(stack.width() - m_w.next->width(), stack.height() / 2 - m_w.next->height() / 2);
    if (m_state.currentPage == 0) m_w.next->setVisible(!(m_nPageCount < 2 || m_bIsAudioMode));
    if (m_state.currentPage < m_nPageCount) {
        if (!m_bIsAudioMode) m_w.pageLabel->setVisible(m_nPageCount >= 2);
    } else {
        // Page 0 lands here when there are no pages at all; there is nothing to turn back to, so
        // it is only logged.
        if (m_state.currentPage < 1) {
            xlog::loge("PC_APP:%d:[%s]: m_nCurrentPage=%d", __LINE__, "NCMeetingWidget::updatePageManageWidget",
                       m_state.currentPage);
        } else if (m_nPageCount > 0) {
            // With page 3 current and two pages left, the page becomes 1. Called from within a
            // pass, updateUserLayout() merely asks for another run.
            m_state.currentPage = m_nPageCount - 1;
            updateUserLayout();
            // Falling back to page 0 also needs the right stack page and no left arrow, which
            // turnToFirstPage() sees to.
            if (m_state.currentPage == 0) turnToFirstPage();
        }
        m_w.next->hide();
        if (m_nPageCount >= 2 && !m_bIsAudioMode) {
            m_w.previous->show();
            m_w.previous->raise();
            m_w.previous->move(0, stack.height() / 2 - m_w.previous->height() / 2);
        }
        if (!m_bIsAudioMode) m_w.pageLabel->setVisible(m_nPageCount >= 2);
    }
    setPageLabelText();
    if (m_nPageCount > 1 && m_state.currentPage + 1 < m_nPageCount) m_w.next->show();
}

void VideoPass::onPageNext() {
    syncShare();
    if (m_state.currentPage + 1 >= m_nPageCount) return;  // no page after the last one
    // Blanked before the turn, because the tiles are handed to other members and would show the
    // former picture until new video arrives.
    for (NCVideoWidget* tile : m_w.videoLayout->getUseWidgetQueue()) clearPicture(tile);
    m_state.currentPage += 1;
    placeArrows();
    if (m_state.currentPage == m_nPageCount - 1) m_w.next->hide();
    if (m_state.currentPage > 0 && !m_bIsAudioMode) {
        m_w.previous->show();
        m_w.previous->raise();
    }
    m_w.videoLayout->setIsFirstPage(m_state.currentPage == 0);
    // The share takes page 0 only, so a page after it belongs to the grid.
    if (m_state.isShareScreen) m_w.stack->setCurrentIndex(kTabAll);
    updateUserLayout();
    // Comes last, after the pass has requested the stops for the page that was left.
    m_media->returnFreeMemoryAfterStops();
}

void VideoPass::onPagePrevious() {
    syncShare();
    for (NCVideoWidget* tile : m_w.videoLayout->getUseWidgetQueue()) clearPicture(tile);
    // On page 0 there is no page to go back to: the number stays, but arrows and layout are still
    // brought up to date.
    if (m_state.currentPage < 1) {
        xlog::loge("PC_APP:%d:[%s]: m_nCurrentPage=%d", __LINE__, "NCMeetingWidget::onPagePrevious",
                   m_state.currentPage);
    } else {
        m_state.currentPage -= 1;
    }
    placeArrows();
    if (m_state.currentPage == 0) {
        m_w.previous->hide();
        // Page 0 is the share itself while somebody else shares, so turning back to it shows the
        // share view.
        if (m_state.remoteShare()) m_w.stack->setCurrentIndex(kTabScreen);
    }
    if (m_state.currentPage < m_nPageCount && !m_bIsAudioMode) m_w.next->show();
    setPageLabelText();
    m_w.videoLayout->setIsFirstPage(m_state.currentPage == 0);
    updateUserLayout();
    m_media->returnFreeMemoryAfterStops();
}

void VideoPass::turnToFirstPage() {
    syncShare();
    for (NCVideoWidget* tile : m_w.videoLayout->getUseWidgetQueue()) clearPicture(tile);
    placeArrows();
    // Set before the pass runs, so the stack already shows the page that number 0 stands for.
    m_w.stack->setCurrentIndex(m_state.remoteShare() ? kTabScreen : kTabAll);
    m_state.currentPage = 0;
    m_w.previous->hide();
    // Shown for now; the pass below hides it when there is just one page.
    if (m_nPageCount > 0 && !m_bIsAudioMode) m_w.next->show();
    m_w.videoLayout->setIsFirstPage(true);
    updateUserLayout();
    m_media->returnFreeMemoryAfterStops();
}

void VideoPass::onTabBarIndexChanged(int index) {
    xlog::logi("PC_APP:%d:[%s]: enter onTabBarIndexChanged nIndex=%d", __LINE__,
               "NCMeetingWidget::onTabBarIndexChanged", index);
    // In audio mode a tab change is ignored, so the audio page stays in front.
    if (m_state.videoMode == kVideoModeAudio) return;
    m_w.stack->setCurrentIndex(index);
    if (index == kTabAll) {
        updatePageManageWidget();
        updateUserLayout();
    } else if (index == kTabScreen) {
        // The share view belongs to page 0, so the number is reset before the arrows and the label
        // are worked out. No pass is asked for directly, unlike on the grid.
        m_state.currentPage = 0;
        updatePageManageWidget();
    }
}

void VideoPass::applyMemberChange(const MeetingUserMap& adds, const MeetingUserMap& dels) {
    xlog::logi("PC_APP:%d:[%s]: adds size=%d, dels size=%d", __LINE__, "NCMeetingWidget::onMeetingMembersChange",
               static_cast<int>(adds.size()), static_cast<int>(dels.size()));
    // Departed members are stopped before the new layout is planned, so the planner no longer
    // finds their tiles in use.
    for (const auto& del : dels) {
        // At most one tile per departed member.
        const auto players = m_w.videoLayout->getUserPlayerMap();
        // Runs over a copy of the map, since pStopPlay() takes the tile out of the layout. Members
        // are matched by uid, not by the whole key.
        for (auto it = players.cbegin(); it != players.cend(); ++it) {
            if (it.key().uid == del.first.uid) {
                pStopPlay(UserKey(it.key()), true);
                break;
            }
        }
    }
    // The planner reads both maps during this pass. They are emptied right after it, or a later
    // pass would handle the same arrivals and departures again.
    m_mapAddUsers = adds;
    m_mapDelUsers = dels;
    updateUserLayout();
    m_mapAddUsers.clear();
    m_mapDelUsers.clear();
    updatePageManageWidget();
}

// ---- playing

void VideoPass::pStartPlay(const UserKey& key, bool clearFirst) {
    xlog::logi("PC_APP:%d:[%s]:  start play for uid=%s", __LINE__, "NCMeetingWidget::pStartPlay",
               key.toString().c_str());
    const MeetingUser record = m_media->member(key.uid);
    NCUserVideoWidget* tile = m_w.videoLayout->addPlayer(key);
    // addPlayer() may give no tile, for instance to a member who has one; the existing tile is
    // then used.
    if (tile == nullptr) tile = m_w.videoLayout->getPlayer(key);
    if (tile == nullptr) return;
    if (clearFirst) tile->clearVideo();
    tile->setRole(record.role);
    tile->setSpeakerStatus(record.speaker);
    // The member keeps a tile with role and speaker mark, but no stream is started for a closed
    // camera.
    if (record.camera == kMemberDeviceClosed) {
        xlog::logi("PC_APP:%d:[%s]: cameraOff ignore, uid:%llu", __LINE__, "NCMeetingWidget::pStartPlay",
                   static_cast<unsigned long long>(key.uid));
        return;
    }
    // The placeholder and anybody the roster does not hold have no video to play.
    if (key.uid != ownUid() && record.uid == 0) {
        xlog::logi("PC_APP:%d:[%s]: no member, no video, uid:%llu", __LINE__, "NCMeetingWidget::pStartPlay",
                   static_cast<unsigned long long>(key.uid));
        return;
    }
    m_media->startPlay(key, tile, false);
    tile->onPlayStart();
}

void VideoPass::startOwnPreview() {
    const UserKey own = UserKey::myUserKey();
    // The page check is needed only when other tiles are in use and the own one is not among them.
    // An existing own tile, or an empty grid, goes straight to playing.
    if (m_w.videoLayout->getPlayer(own) == nullptr && !m_w.videoLayout->getUseWidgetQueue().isEmpty() &&
        m_state.videoMode != kVideoModeAudio) {
        // Added here, the own tile would join the tiles of a page that is not his, in a tile the
        // pool does not have free (a new one, kept for the rest of the meeting).
        const LayoutPlan plan = LayoutPlanner::plan(buildDisplay(), m_state, tilesInUse(), {}, {});
        // The plan is made only to read which members belong on the current page; nothing of it is
        // applied.
        const bool onPage = std::any_of(plan.order.begin(), plan.order.end(),
                                        [&own](const UserKey& key) { return key.uid == own.uid; });
        if (!onPage) {
            xlog::logi("PC_APP:%d:[%s]: own tile not on page %d, played with its page", __LINE__,
                       "NCMeetingWidget::startOwnPreview", m_state.currentPage);
            return;
        }
    }
    pStartPlay(own, true);
}

void VideoPass::pStopPlay(const UserKey& key, bool checkSharer) {
    xlog::logi("PC_APP:%d:[%s]:  uid=%s", __LINE__, "NCMeetingWidget::pStopPlay", key.toString().c_str());
    syncShare();
    // A key without a grid tile ends the call here, so stopping the same member twice, first for
    // his departure and then by the pass, does no harm.
    NCUserVideoWidget* tile = m_w.videoLayout->removePlayer(key);
    if (tile == nullptr) return;
    m_media->stopPlay(key, false);
    tile->onPlayStop();
    // The share is reset only if the stopped member is the sharer and the roster no longer holds
    // him. A sharer whose camera tile merely leaves the page keeps his share.
    if (!checkSharer || key.uid != m_stCurShareKey.uid || m_stCurShareKey.uid == 0 ||
        m_media->member(key.uid).uid != 0)
        return;
    // The sharer left the meeting: the share view goes back to its placeholder.
    const UserKey sharer = m_stCurShareKey;
    // With the seam, the share view belongs to whoever handles shareViewReset; without it, the
    // share tile is exchanged here. The signal carries a copy of the key, as its handlers may
    // change the current one.
    if (m_seams.share) {
        m_media->stopPlay(key, true);
        emit shareViewReset(sharer);
    } else {
        NCShareVideoWidget* shareTile = m_w.screenLayout->removeSharePlayer(sharer);
        if (shareTile == nullptr) return;
        m_media->stopPlay(key, true);
        shareTile->onPlayStop();
        NCShareVideoWidget* placeholder = m_w.screenLayout->addSharePlayer(UserKey());
        if (placeholder == nullptr) return;
        placeholder->setShareStatus(false);
        emit shareViewReset(sharer);
    }
    // With the seam, the calls below read the share state again, so the handler of shareViewReset
    // must have cleared it by now, or the share comes back.
    m_state.isShareScreen = false;
    m_w.stack->setCurrentIndex(kTabAll);
    updatePageManageWidget();
    updateUserLayout();
}

// Releases many members at once without the sharer check of pStopPlay() and without a layout pass;
// a caller that needs the grid rearranged must ask for it. Both the camera and the share of each
// key are covered.
void VideoPass::pStopPlays(const QList<UserKey>& keys) {
    QList<kelo::video::UserKey> plain;
    for (const UserKey& key : keys) plain << key;
    const QList<NCUserVideoWidget*> released = m_w.videoLayout->removePlayers(plain);
    for (const UserKey& key : keys) {
        m_media->stopPlay(key, false);
        if (NCShareVideoWidget* shareTile = m_w.screenLayout->removeSharePlayer(key)) {
            m_media->stopPlay(key, true);
            shareTile->onPlayStop();
        }
    }
    for (NCUserVideoWidget* tile : released) tile->onPlayStop();
}

// Compares the tiles with the roster instead of relying on departure notices. With tiles for 11,
// 12 and the placeholder and a roster of 11, only 12 is released.
void VideoPass::removeAbsentPlayers() {
    QSet<uint64_t> present;
    for (const MeetingUser& user : m_media->members()) present.insert(user.uid);
    QList<UserKey> absent;
    const auto players = m_w.videoLayout->getUserPlayerMap();
    // Keys are collected first and released together afterwards, so the layout does not change
    // during the search.
    for (auto it = players.cbegin(); it != players.cend(); ++it) {
        const uint64_t uid = it.key().uid;
        if (uid != kPlaceholderUid && !present.contains(uid)) absent << UserKey(it.key());
    }
    if (absent.isEmpty()) return;
    xlog::logi("PC_APP:%d:[%s]: %d tiles of absent members released", __LINE__, "NCMeetingWidget::removeAbsentPlayers",
               static_cast<int>(absent.size()));
    pStopPlays(absent);
}

// ---- devices

void VideoPass::setCameraButtonFromEvent(const UserKey& user, bool closed) {
    // Only the local user's events reach the bottom bar; another member's camera must not move the
    // own button.
    if (user.uid != ownUid() || !m_seams.setCameraButton) return;
    if (!closed) {
        xlog::logi("PC_APP:%d:[%s]: sync camera bIsClose=%d", __LINE__, "NCMeetingWidget::onUserCameraStatusChange",
                   closed);
        m_seams.setCameraButton(true);
    } else if (m_seams.cameraButtonOn && m_seams.cameraButtonOn()) {
        xlog::logi("PC_APP:%d:[%s]: video data is error, change bottomBar cameraBtn status", __LINE__,
                   "NCMeetingWidget::onUserCameraStatusChange");
        m_seams.setCameraButton(false);
    }
}

void VideoPass::onUserCameraStatusChange(UserKey user, bool closed) {
    xlog::logi("PC_APP:%d:[%s]: onUserCameraStatusChange uid = %lld, bIsClose = %d", __LINE__,
               "NCMeetingWidget::onUserCameraStatusChange", static_cast<long long>(user.uid), closed);
    // The pass comes first because the camera can move a member to another page or out of the
    // filtered list; the tile is looked up only after that.
    updateUserLayout();
    updatePageManageWidget();
    if (NCVideoWidget* tile = tileOf(user.uid)) {
        // The tile's own key: the one its video was started with.
        const UserKey key = tile->getUserKey();
        clearPicture(tile);
        if (closed) {
            // The tile stays the member's (its key is kept): only its video stops.
            m_media->stopPlay(key, false);
            // Dropping the subscription as well ends the reception of the video, beyond its
            // playing in this tile.
            m_media->removeSubscribe(user.uid);
            clearPicture(tile);
        } else {
            pStartPlay(key, true);
        }
        tile->setCameraStatus(!closed);
    }
    setCameraButtonFromEvent(user, closed);
    // Tiles that no longer follow the page (the camera moved the member) are rebuilt for him.
    if (isPageOrderChanged()) {
        m_mapAddUsers.clear();
        m_mapDelUsers.clear();
        MeetingUser only;
        only.uid = user.uid;
        // The member is entered as both added and gone for this single pass; as in
        // applyMemberChange(), the maps must be empty again afterwards.
        m_mapAddUsers[user] = only;
        m_mapDelUsers[user] = only;
        updateUserLayout();
        m_mapAddUsers.clear();
        m_mapDelUsers.clear();
    }
    emit memberChanged(m_media->member(user.uid));
}

// Hands the planner the unfiltered roster and the uids of the tiles in the order of the widget
// queue.
bool VideoPass::isPageOrderChanged() const {
    std::vector<uint64_t> tiles;
    for (NCVideoWidget* tile : m_w.videoLayout->getUseWidgetQueue()) tiles.push_back(tile->getUserKey().uid);
    return LayoutPlanner::pageOrderChanged(m_media->members(), m_state, tiles);
}

void VideoPass::onUserMicStatusChange(UserKey user, bool closed) {
    xlog::logi("PC_APP:%d:[%s]: onUserMicStatusChange uid = %lld, bIsClose = %d", __LINE__,
               "NCMeetingWidget::onUserMicStatusChange", static_cast<long long>(user.uid), closed);
    // No layout pass is needed: displayList() does not look at the microphone, so its state cannot
    // change who is shown.
    if (NCVideoWidget* tile = tileOf(user.uid)) tile->setMicStatus(closed);
    emit micOpenCountChanged(m_media->micOpenCount());
    syncShare();
    NCShareVideoWidget* shareTile = m_w.screenLayout->getSharePlayer();
    // The share tile carries the sharer's microphone mark too; uid 0 means no share and must not
    // match.
    if (shareTile != nullptr && m_stCurShareKey.uid != 0 && user.uid == m_stCurShareKey.uid)
        shareTile->setMicStatus(closed);
    emit memberChanged(m_media->member(user.uid));
}

// Takes open, where onUserCameraStatusChange() takes closed. It updates the mark only and moves or
// plays nothing.
void VideoPass::onCameraStatusChange(UserKey user, bool open) {
    m_w.videoLayout->setCameraStatus(user, open);
    emit memberChanged(m_media->member(user.uid));
}

void VideoPass::onChangeVideoStatus(bool on) {
    m_bCameraErrorApplied = false;  // a new wish: a later camera error is re-applied again
    onUserCameraStatusChange(UserKey::myUserKey(), !on);
}

void VideoPass::onVideoError(UserKey user, uint64_t meetingId, int errorType) {
    (void)meetingId;
    if (errorType == kCameraStreamError) {
        NCVideoWidget* tile = tileOf(user.uid);
        if (tile == nullptr) return;
        xlog::logi("PC_APP:%d:[%s]: clearVideoFrame", __LINE__, "NCMeetingWidget::onVideoError");
        clearPicture(tile);
        // A closed camera leaves the tile blank; the error is shown only when a picture was to be
        // expected.
        if (m_media->member(user.uid).camera != kMemberDeviceClosed) tile->showVideoError();
    } else if (errorType == kShareStreamError) {
        for (NCVideoWidget* tile : m_w.screenLayout->getUseWidgetQueue()) {
            // The share view can also hold the own camera tile, so the tile is picked by uid.
            if (tile->getUserKey().uid != user.uid) continue;
            clearPicture(tile);
            tile->showVideoError();
            break;
        }
    }
}

void VideoPass::onSetCameraError() {
    // Without the seam the camera counts as not wanted and is stopped.
    const bool wanted = m_seams.cameraWanted && m_seams.cameraWanted();
    xlog::logi("PC_APP:%d:[%s]: m_bIsVideoCaptureOn=%d", __LINE__, "NCMeetingWidget::onSetCameraError", wanted);
    if (m_bCameraErrorApplied) {
        // The camera failed again after its wanted state was applied: it is left alone until the
        // user or the devices change something, so a broken camera cannot start a loop.
        xlog::logi("PC_APP:%d:[%s]: camera error again, left until a device change", __LINE__,
                   "NCMeetingWidget::onSetCameraError");
        return;
    }
    // Raised before the call below, so an error reported during the start already counts as the
    // repeated one.
    m_bCameraErrorApplied = true;
    if (wanted) {
        xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->startCaptureVideo()", __LINE__,
                   "NCMeetingWidget::onSetCameraError");
        m_media->startCamera();
    } else {
        xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::getAdapter()->stopCaptureVideo()", __LINE__,
                   "NCMeetingWidget::onSetCameraError");
        m_media->stopCamera();
    }
}

void VideoPass::onSetMicError() {
    if (m_bMicErrorApplied) {
        xlog::logi("PC_APP:%d:[%s]: microphone error again, left until a device change", __LINE__,
                   "NCMeetingWidget::onSetMicError");
        return;
    }
    // Works like the camera flag: one attempt per error, and onDevicesChanged() permits the next.
    m_bMicErrorApplied = true;
    if (m_seams.micWanted && m_seams.micWanted()) {
        xlog::logi("PC_APP:%d:[%s]:  NCSDKAdapter::getAdapter()->startAudioCapture()", __LINE__,
                   "NCMeetingWidget::onSetMicError");
        const bool open = m_media->startMic();
        // A failed start turns the wish off, so after the next device change an error leads to a
        // stop rather than another start.
        if (m_seams.setMicWanted) m_seams.setMicWanted(open);
    } else {
        xlog::logi("PC_APP:%d:[%s]:  NCSDKAdapter::getAdapter()->stopAudioCapture()", __LINE__,
                   "NCMeetingWidget::onSetMicError");
        m_media->stopMic();
    }
}

// Allows one new attempt for each device after the hardware changed. It starts nothing itself; the
// next error event does.
void VideoPass::onDevicesChanged() {
    m_bCameraErrorApplied = false;
    m_bMicErrorApplied = false;
}

} // namespace meetingwindow
} // namespace kelo
