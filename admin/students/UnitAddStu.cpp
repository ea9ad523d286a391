/*
 * Runs the student editor dialog in two modes, set by HandOver before it is shown. Mode 0 adds a
 * student, typed in or read from an identity card. Mode 1 changes a listed student's phone number
 * and shows the student's photo. Card reading is a state machine in FReadState: the read button
 * starts TimerRead, each tick tries the reader once, and a read that gives both name and photo
 * stops the timer. The add and change buttons check the phone number, call the server under a wait
 * cursor with a new HTTP object, and close the dialog with accept on success.
 */
#include "UnitAddStu.h"

#include "AsciiText.h"
#include "CodePage.h"
#include "Outside.h"
#include "QtGbk.h"
#include "Studentcalls.h"
#include "UiServices.h"
#include "UnitAdminBase.h"
#include "WinHttpClass.h"

#include <QKeyEvent>
#include <QPixmap>
#include <utility>

TFormAddStu* FormAddStu = nullptr;

namespace {

constexpr int kReadInterval = 1000;

std::string Trimmed(const tarvo::cp::SGbkText& text) {
    return std::string(tarvo::ascii::TrimControls(text.Text));
}

} // namespace

TFormAddStu::TFormAddStu(QWidget* parent) : TFormBase(parent) {
    setupUi(this);
    // The dialog keeps the size its designer form gives it.
    setFixedSize(size());
    ShowRaised(lb_title);
    TimerRead.setInterval(kReadInterval);
    connect(ToolbarBtnRead, &QToolButton::clicked, this, &TFormAddStu::ToolbarBtnReadClick);
    connect(&TimerRead, &QTimer::timeout, this, &TFormAddStu::TimerReadTimer);
    connect(BtnAdd, &QPushButton::clicked, this, &TFormAddStu::BtnAddClick);
    connect(BtnModify, &QPushButton::clicked, this, &TFormAddStu::BtnModifyClick);
    // Keys and names for the keyboard and assistive tools; one of the two
    // buttons shows at a time.
    BtnAdd->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    BtnModify->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ToolbarBtnRead->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    LabelAccount->setBuddy(EditUserAccount);
    RzLabel1->setBuddy(EditName);
    ImageHead->setAccessibleName(ToQ(Gbk(u8"照片")));
    FormAddStu = this;
}

TFormAddStu::~TFormAddStu() {
    TimerRead.stop();
    // The global is cleared only while it still points at this editor, so another editor's pointer
    // is not lost.
    if (FormAddStu == this) {
        FormAddStu = nullptr;
    }
}

void TFormAddStu::keyPressEvent(QKeyEvent* event) {
    // No key closes the editor: what was typed stays until the close box.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    TFormBase::keyPressEvent(event);
}

void TFormAddStu::HandOver(std::int16_t mode, const std::string& serverUrl,
                           const std::string& session, std::int32_t stuId,
                           const std::string& account, const std::string& name) {
    FMode = mode;
    FServerUrl = serverUrl;
    FGUID = session;
    FStuId = stuId;
    EditUserAccount->setText(ToQ(account));
    EditName->setText(ToQ(name));
}

void TFormAddStu::FormShow() {
    // Only the phone number may change, so the name is read-only, card reading is hidden and the
    // stored photo is fetched from the server.
    if (FMode == 1) {
        const QString title = ToQ(Gbk(u8"修改学员"));
        setWindowTitle(title);
        lb_title->setText(title);
        EditName->setReadOnly(true);
        ToolbarBtnRead->setEnabled(false);
        ToolbarBtnRead->hide();
        BtnAdd->hide();
        BtnModify->show();
        LoadPic();
    } else {
        BtnModify->hide();
        ToolbarBtnRead->show();
    }
}

void TFormAddStu::ToolbarBtnReadClick() {
    // A click while reading does nothing. After a finished read (state 2) the previous card's
    // name, number, photo and FCard are cleared, so the new read starts empty.
    if (FReadState == 1) {
        return;
    }
    if (FReadState == 2) {
        EditName->clear();
        EditIDCardNum->clear();
        ClearPicture();
        FCard = SStuInfo{};
    }
    FReadState = 1;
    TimerRead.start();
    ToolbarBtnRead->setText(ToQ(Gbk(u8"身份证读取中")));
}

void TFormAddStu::TimerReadTimer() {
    ReadIDCard();
}

void TFormAddStu::ReadIDCard() {
    IDCardRecord record{};
    PrepareIDCardLibs();
    // A nonzero result is silent: the next tick of TimerRead tries again.
    if (ReadIDCardData(record, FDeviceSerial) != 0) {
        return;
    }
    const SStuInfo card = DecodeIDCardRecord(record);
    // A box of this step holds the timer: no pile of boxes, one a second.
    const auto warn = [this](const std::string& text) {
        TimerRead.stop();
        shell::ShowWarning(text);
        // The timer restarts only if reading is still on and the window is visible, so a closed
        // editor does not keep polling the reader.
        if (FReadState == 1 && isVisible()) {
            TimerRead.start();
        }
    };
    if (card.Name.empty()) {
        warn(Gbk(u8"失败"));
        return;
    }
    // FCard is set before the photo check. A photo that fails to load leaves the name and number
    // shown and the state at 1, so reading goes on.
    FCard = card;
    // The name as the card holds it, also a character GBK lacks: the add
    // refuses that until the agent corrects it.
    EditName->setText(QString::fromStdU16String(CardNameUtf16(FCard.Name)));
    EditIDCardNum->setText(ToQ(FCard.IDCardNum));
    QPixmap photo;
    if (!photo.load(ToQ(FCard.PhotoFile))) {
        warn(Gbk(u8"无法显示照片：") + FCard.PhotoFile);
        return;
    }
    ImageHead->setPixmap(photo);
    ToolbarBtnRead->setText(ToQ(Gbk(u8"重新读取")));
    FReadState = 2;
    TimerRead.stop();
}

std::string TFormAddStu::CheckedAccount(QString& message) const {
    const tarvo::cp::SGbkText typed = FromQ(EditUserAccount->text());
    // The message is empty when the number is accepted; the trimmed number is returned either way.
    message = shell::PhoneNumberMessage(u8"手机号码", typed);
    return Trimmed(typed);
}

void TFormAddStu::BtnAddClick() {
    QString message;
    SNewStudent student;
    student.Account = CheckedAccount(message);
    const tarvo::cp::SGbkText typedName = FromQ(EditName->text());
    student.Name = Trimmed(typedName);
    // The name's message replaces the phone number's.
    if (QString unsendable = shell::UnsendableMessage(u8"姓名", typedName); !unsendable.isEmpty()) {
        message = std::move(unsendable);
    } else if (student.Name.empty()) {
        message = ToQ(Gbk(u8"姓名不能为空！"));
    }
    if (!message.isEmpty()) {
        shell::ShowWarning(message);
        return;
    }
    // These fields come from the last card read. When no card was read, FCard holds its defaults.
    student.DeviceSerial = FDeviceSerial;
    student.IDCardNum = FCard.IDCardNum;
    student.Sex = FCard.Sex;
    student.Nation = FCard.Nation;
    student.Born = FCard.Born;
    student.Address = FCard.Address;
    student.GrantDept = FCard.GrantDept;
    student.UserLifeBegin = FCard.UserLifeBegin;
    student.UserLifeEnd = FCard.UserLifeEnd;
    student.PhotoFile = FCard.PhotoFile;

    SEditResult result;
    {
        const shell::TWaitCursor wait;
        const auto http = NewPreparedHttp();
        result = AddStudent(SCallContext{*http, FServerUrl, FGUID}, student);
    }
    // A failed call returns with no message from this method.
    if (result.Failed) {
        return;
    }
    if (!result.Message.empty()) {
        shell::ShowWarning(result.Message);
    }
    // The server's message is shown first; only Code 1 counts as added.
    if (result.Code != 1) {
        return;
    }
    EditUserAccount->clear();
    EditName->clear();
    EditIDCardNum->clear();
    ClearPicture();
    FCard = SStuInfo{};
    // The fields are cleared for the next student. Answering No closes with accept, which makes
    // the list reload.
    if (!shell::AskQuestion(Gbk(u8"是否继续添加！"))) {
        accept();
    }
}

void TFormAddStu::BtnModifyClick() {
    QString message;
    const std::string account = CheckedAccount(message);
    if (!message.isEmpty()) {
        shell::ShowWarning(message);
        return;
    }
    SEditResult result;
    {
        const shell::TWaitCursor wait;
        const auto http = NewPreparedHttp();
        result = ModifyStudent(SCallContext{*http, FServerUrl, FGUID}, account, FStuId);
    }
    if (result.Failed) {
        return;
    }
    if (!result.Message.empty()) {
        shell::ShowWarning(result.Message);
    }
    if (result.Code == 1) {
        accept();
    }
}

void TFormAddStu::LoadPic() {
    SPictureResult picture;
    {
        const shell::TWaitCursor wait;
        const auto http = NewPreparedHttp();
        picture = LoadStudentPicture(SCallContext{*http, FServerUrl, FGUID}, FStuId);
    }
    if (picture.Failed) {
        return;
    }
    // No bytes means no stored photo, so any shown picture is cleared.
    if (picture.Bytes.empty()) {
        ClearPicture();
        return;
    }
    QPixmap photo;
    // The bytes are decoded as BMP only; anything else is logged and the picture is left as it
    // was.
    if (!photo.loadFromData(picture.Bytes.data(), static_cast<uint>(picture.Bytes.size()), "BMP")) {
        Log("Tarvo", "LoadPic", "Exception: the photo is not a BMP image");
        return;
    }
    ImageHead->setPixmap(photo);
}

void TFormAddStu::ClearPicture() {
    ImageHead->setPixmap(QPixmap());
}
