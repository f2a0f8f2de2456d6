// The abstract device panel every concrete panel derives from, and the class
// operations (title, record size, library requests, panel creation) that the
// main window reaches through a class reference without naming a panel class.
#pragma once

#include "V57API.h"

#include <QByteArray>
#include <QFrame>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Ui {
class TFGenericDeviceIntf;
}

class TFGenericDeviceIntf;

// Raised by a class operation that a panel class does not provide.
class EUnhandledDeviceIntf : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by a panel when the operator has changed its device's settings.
using TOnDeviceChange = std::function<void(QObject *Sender, int32_t DeviceID)>;
using TNotifyEvent = std::function<void(QObject *Sender)>;

// The class side of a panel class: one instance per class, overridden by each
// concrete class. A class reference is a pointer to one of these.
class TFGenericDeviceIntfClass {
public:
    virtual ~TFGenericDeviceIntfClass() = default;

    virtual QString FormTitle() const;
    virtual int32_t DeviceRecordSize() const;
    virtual int32_t PXxxx_Initialise(int32_t &Reference, int32_t &InitResult,
                                     TPXClientInitialiseProc CallbackProc,
                                     void *CallbackParam) const;
    virtual int32_t PXxxx_Update(int32_t Reference, int32_t &UpdateResult, QByteArray NewState,
                                 QByteArray &CurrentState, TPXClientUpdateProc CallbackProc,
                                 void *CallbackParam) const;
    virtual int32_t PXxxx_Close(int32_t &Reference, int32_t &CloseResult,
                                TPXClientCloseProc CallbackProc, void *CallbackParam) const;

    // Creates a panel of this class with its own layout.
    virtual std::unique_ptr<TFGenericDeviceIntf> Create(QWidget *AOwner) const;
};

using TDeviceControllerClass = const TFGenericDeviceIntfClass *;

class TFGenericDeviceIntf : public QFrame {
    Q_OBJECT

public:
    explicit TFGenericDeviceIntf(QWidget *AOwner = nullptr);
    ~TFGenericDeviceIntf() override;

    static TDeviceControllerClass ClassType();

    int32_t DeviceID() const { return fDeviceID; }
    uint32_t VersionID() const { return fVersionID; }
    // The name of the control whose input raised the last OnDeviceChange,
    // empty when no control of the panel did.
    const QString &ChangeInput() const { return fChangeInput; }

    TOnDeviceChange OnDeviceChange;
    TNotifyEvent OnDeviceSelect;

    // DevHdr points at the device's record in the block that first reported it.
    virtual void OnCreate(const uint8_t *DevHdr);
    virtual void SelectDevice(QObject *Sender);
    virtual void SetDeviceState(const uint8_t *DeviceState);
    virtual void GetDeviceState(uint8_t *DeviceState);
    virtual void GetDevicePollState(uint8_t *DeviceState);
    // A current-state record of this device that the main window does not
    // apply (the poll block a late update replaces): the panel shows none of
    // it, but keeps what its next settings record must know of the device.
    virtual void KeepUnappliedState(const uint8_t *DeviceState);
    // A settings record this panel wrote that is replaced before it went
    // out: the panel takes back the one-shot requests it carries, so that
    // the replacement carries them, once.
    virtual void TakeBackOneShots(const uint8_t *DeviceState);

protected:
    virtual void ShowHeader();
    void resizeEvent(QResizeEvent *event) override;

    // Raises OnDeviceChange with this panel and its device ID; input is the
    // control the operator used, if any.
    void DeviceChanged(const QObject *input);

    std::unique_ptr<Ui::TFGenericDeviceIntf> header;

private:
    // Places the header strip and its version area for the panel's width.
    void LayOutHeader();

    int32_t fDeviceID = 0;
    uint32_t fVersionID = 0;
    QString fChangeInput;
};
