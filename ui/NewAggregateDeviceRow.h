#pragma once
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "PlainText.h"
#include "engine/AudioDevice.h"

class HoverSymbolButton;
class SymbolView;
class QGraphicsOpacityEffect;
class QVBoxLayout;

// One candidate member: a checkbox without label, the device's icon and its name. The box shows
// the value it is given; a click only reports the wanted state.
class SubDeviceCheckboxRow : public QWidget {
    Q_OBJECT
public:
    SubDeviceCheckboxRow(AudioDevice device, bool isSelected, std::function<void(bool)> onToggle,
                         QWidget* parent = nullptr);
    void setFields(AudioDevice device, bool isSelected, std::function<void(bool)> onToggle);

    const AudioDevice& device() const { return device_; }
    bool isSelected() const { return isSelected_; }
    QCheckBox* checkbox() const { return box_; }
    SymbolView* icon() const { return icon_; }
    ElidedLabel* nameLabel() const { return name_; }
    qreal rowOpacity() const;

protected:
    void changeEvent(QEvent*) override;

private:
    void refresh();

    AudioDevice device_;
    bool isSelected_;
    std::function<void(bool)> onToggle_;
    QCheckBox* box_;
    SymbolView* icon_;
    ElidedLabel* name_;
    QGraphicsOpacityEffect* effect_;
};

// Candidates for members of one of our aggregates: everything but our own aggregate devices.
std::vector<AudioDevice> aggregateMemberCandidates(const std::vector<AudioDevice>& availableDevices);

// Keeps a column of SubDeviceCheckboxRow matched to candidates by list key.
class MemberChecklist : public QWidget {
    Q_OBJECT
public:
    explicit MemberChecklist(QWidget* parent = nullptr);
    void setCandidates(const std::vector<AudioDevice>& candidates, const std::function<bool(const AudioDevice&)>& isSelected,
                       const std::function<void(const AudioDevice&, bool)>& onToggle);
    std::vector<SubDeviceCheckboxRow*> rows() const { return rows_; }
    QLabel* emptyLabel() const { return empty_; }

protected:
    void changeEvent(QEvent*) override;

private:
    QVBoxLayout* layout_;
    std::vector<SubDeviceCheckboxRow*> rows_;
    QLabel* empty_;
};

// The inline editor with which the user builds a new aggregate device.
class NewAggregateDeviceRow : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        std::string ioType;
        std::vector<AudioDevice> availableDevices;
        std::function<void(const std::string& name, const std::vector<std::string>& memberUIDs)> onSave;
        std::function<void()> onCancel;
    };

    explicit NewAggregateDeviceRow(Fields fields, QWidget* parent = nullptr);
    void setFields(Fields fields);

    bool canSave() const;
    void saveAggregate();

    QString name() const { return nameField_->text(); }
    const std::set<std::string>& selectedUIDs() const { return selectedUIDs_; }
    bool isFocused() const { return nameField_->hasFocus(); }

    QLineEdit* nameField() const { return nameField_; }
    HoverSymbolButton* saveButton() const { return save_; }
    HoverSymbolButton* cancelButton() const { return cancel_; }
    MemberChecklist* checklist() const { return checklist_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void refresh();

    Fields fields_;
    std::set<std::string> selectedUIDs_;
    QLineEdit* nameField_;
    HoverSymbolButton* save_;
    HoverSymbolButton* cancel_;
    MemberChecklist* checklist_;
};
