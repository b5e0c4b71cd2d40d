#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

/// Formats a count with thousands separators, as "#,###" does (0 gives empty text).
QString FormatThousands(qint64 value);
/// Total physical memory in bytes.
qint64 TotalPhysicalMemory();

/// The About box: the program's version strings, memory and build date.
class TFrm_about : public QDialog {
    Q_OBJECT
public:
    explicit TFrm_about(QWidget* parent = nullptr);

    QLabel *Image2, *l_address;
    QLabel *ProductName, *ProductVersion, *FileDescription, *LegalCopyright, *FileVersion, *CompanyName,
        *LegalTrademarks, *InternalName, *OriginalFilename;
    QLabel *OperatingSystem, *Label2, *SystemMemory, *ReleaseTime;
    QPushButton* Button1;

    /// False when the program has no version information (the box then asked the program to end).
    bool created() const { return m_created; }

private:
    void FormCreate();
    bool m_created = false;
};
