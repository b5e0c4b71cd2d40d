/*
 * Builds the fixed-size About dialog and fills it from the program's version strings, total memory
 * and build date. The constructor creates every label, with the version labels in a scroll area
 * showing their own object names as placeholders, then calls FormCreate. Without version
 * information FormCreate shows an error and queues both a program quit and the dialog's rejection,
 * leaving created() false; otherwise it fills the labels. FormatThousands and TotalPhysicalMemory
 * feed the memory line.
 */
#include "U_about.h"

#include "Artwork.h"
#include "Prompts.h"
#include "U_Global.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/sysinfo.h>

// Groups digits from the right: 1234567 gives "1,234,567" and -1234 gives "-1,234"; zero gives
// empty text rather than "0".
QString FormatThousands(qint64 value) {
    if (value == 0) return QString();
    QString digits = QString::number(qAbs(value));
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

// sysinfo counts memory in units of mem_unit, hence the product; a failed call gives 0, which
// FormatThousands shows as empty text.
qint64 TotalPhysicalMemory() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    return qint64(info.totalram) * qint64(info.mem_unit);
}

TFrm_about::TFrm_about(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("Frm_about"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(420, 330);
    setWindowIcon(ApplicationIcon());

    auto named = [](QLabel* l, const char* name) {
        l->setObjectName(QLatin1String(name));
        return l;
    };
    Image2 = named(new QLabel(this), "Image2");
    Image2->setGeometry(16, 16, 64, 64);
    Image2->setPixmap(AboutLogo(QSize(64, 64)));
    l_address = named(new QLabel(this), "l_address");
    l_address->setGeometry(96, 16, 310, 20);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ScrollBox1"));
    scroll->setGeometry(96, 42, 310, 170);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setSpacing(2);
    // Holds pointers to the members, so one loop both creates each label and stores it in its
    // field.
    const struct {
        QLabel** label;
        const char* name;
    } versions[] = {{&ProductName, "ProductName"},          {&ProductVersion, "ProductVersion"},
                    {&FileDescription, "FileDescription"},  {&LegalCopyright, "LegalCopyright"},
                    {&FileVersion, "FileVersion"},          {&CompanyName, "CompanyName"},
                    {&LegalTrademarks, "LegalTrademarks"},  {&InternalName, "InternalName"},
                    {&OriginalFilename, "OriginalFilename"}};
    for (const auto& v : versions) {
        // A label whose key is missing keeps its design text: its own name.
        *v.label = named(new QLabel(QLatin1String(v.name), inner), v.name);
        column->addWidget(*v.label);
    }
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);

    OperatingSystem = named(new QLabel(this), "OperatingSystem");
    OperatingSystem->setGeometry(16, 220, 390, 20);
    Label2 = named(new QLabel(this), "Label2");
    Label2->setGeometry(16, 244, 220, 20);
    SystemMemory = named(new QLabel(this), "SystemMemory");
    SystemMemory->setGeometry(236, 244, 170, 20);
    SystemMemory->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ReleaseTime = named(new QLabel(this), "ReleaseTime");
    ReleaseTime->setGeometry(16, 268, 390, 20);
    Button1 = new QPushButton(QString::fromUtf8("确定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(316, 294, 90, 28);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
}

void TFrm_about::FormCreate() {
    setWindowTitle(QString::fromUtf8("关于"));
    Label2->setText(QString::fromUtf8("系统的可用物理内存"));
    l_address->setText(QStringLiteral("http://www.chengyue.example"));
    if (!HasVersionInfo()) {
        Prompts::current().message(Prompts::Icon::Error, QString::fromUtf8("错误"),
                                   QString::fromUtf8("获取产品信息时遇到致命错误，请尝试重新启动软件。") +
                                       QLatin1Char('\r') + QString::fromUtf8("若仍未能解决问题，请联系产品服务人员。"));
        // Both are queued, so they run from the event loop after the constructor has returned to
        // its caller.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    const struct {
        QLabel* label;
        const char* key;
        const char* prefix;
    } versions[] = {
        {ProductName, "ProductName", "产品名称: "},          {ProductVersion, "ProductVersion", "产品版本: "},
        {FileDescription, "FileDescription", "文件说明: "},  {LegalCopyright, "LegalCopyright", "合法版权: "},
        {FileVersion, "FileVersion", "文件版本: "},          {CompanyName, "CompanyName", "公司名称: "},
        {LegalTrademarks, "LegalTradeMarks", "合法商标: "},  {InternalName, "InternalName", "内部名称: "},
        {OriginalFilename, "OriginalFileName", "原文件名: "}};
    for (const auto& v : versions) {
        const QString value = GetVersionString(QLatin1String(v.key));
        // Only a non-empty value replaces the placeholder.
        if (!value.isEmpty()) v.label->setText(QString::fromUtf8(v.prefix) + value);
    }
    OperatingSystem->setText(QString());
    // Shown in kilobytes: 8,589,934,592 bytes / 1024 gives "8,388,608 KB".
    SystemMemory->setText(FormatThousands(TotalPhysicalMemory() / 1024) + QStringLiteral(" KB"));
    ReleaseTime->setText(QString::fromUtf8("编译日期: ") + GetExeFileDate());
    // Set only on this path, so created() stays false after the early return.
    m_created = true;
}
