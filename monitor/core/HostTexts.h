// Fixed texts of the monitor's host list: column captions, state texts, prompts and refusals.
#pragma once

#include <string_view>

namespace zv::hosttext {

// Column captions, left to right.
inline constexpr std::string_view kColumnNickname = "[选择] 主机昵称";
inline constexpr std::string_view kColumnAddress = "IP地址";
inline constexpr std::string_view kColumnOnline = "在线时间";
inline constexpr std::string_view kColumnConnection = "连接";
inline constexpr std::string_view kColumnFailures = "状态";

// Connection states shown in the "连接" column (and "已断开"/"线程失败" in "在线时间").
inline constexpr std::string_view kConnecting = "连接中";
inline constexpr std::string_view kConnected = "已连接";
inline constexpr std::string_view kConnectFailed = "连接失败";
inline constexpr std::string_view kDisconnected = "已断开";
inline constexpr std::string_view kTooManyConnections = "超连接数";
inline constexpr std::string_view kWrongPassword = "密码错误";
inline constexpr std::string_view kWrongDomain = "域名错误";
inline constexpr std::string_view kUsesExhausted = "次数用完";
inline constexpr std::string_view kMissingCredentials = "参数错误";
inline constexpr std::string_view kBadAddress = "地址错误";
inline constexpr std::string_view kSocketFailed = "创建失败!";
inline constexpr std::string_view kThreadFailed = "线程失败";

// Refusals of the host commands.
inline constexpr std::string_view kTooManyHosts = "已经超过设定个数";
inline constexpr std::string_view kNotSelected = "未选择!";
inline constexpr std::string_view kNicknameMissing = "请输入主机描述";
inline constexpr std::string_view kIpMissing = "请输入IP地址";
// Follows the address text.
inline constexpr std::string_view kDuplicateSuffix = ",该IP已经在列表中，不能添加两个相同的主机!";
// Refusals the dialog's field limits normally make unreachable; the hosts command shows them.
inline constexpr std::string_view kFieldTooLong = "输入内容过长";
inline constexpr std::string_view kPortOutOfRange = "端口号应在80到65535之间";
inline constexpr std::string_view kInvalidCharacter = "输入内容含有无效字符";
inline constexpr std::string_view kNotSaved = "保存设置失败";

// Delete question: the nickname, then this; asked under kDeleteTitle.
inline constexpr std::string_view kDeleteQuestionSuffix = "\r\n是否删除该主机？";
inline constexpr std::string_view kDeleteTitle = "删除主机";
inline constexpr std::string_view kCloseQuestion = "是否关闭收看端？";
inline constexpr std::string_view kCloseTitle = "系统退出";

// Counter line under the list: "主机:%d台(连接:%d台)" (rows, open view connections).
inline constexpr std::string_view kCounterInitial = "主机0台(连接0台)";
inline constexpr std::string_view kHostDialogTitle = "添加主机-（Zelvane地址）";
inline constexpr std::string_view kPasswordHint = "(无需密码的可以不填)";

} // namespace zv::hosttext
