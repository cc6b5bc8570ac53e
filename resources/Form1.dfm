object Form1: TForm1
  Left = 344
  Top = 260
  BorderIcons = [biSystemMenu, biMinimize, biMaximize]
  BorderStyle = bsSizeable
  Caption = '-> Exemplo de Grava'#231#227'o por '#193'udio'
  ClientHeight = 356
  ClientWidth = 403
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  Position = poDesigned
  AutoScroll = False
  OnCloseQuery = FormCloseQuery
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object GroupBox1: TGroupBox
    Left = 2
    Top = 0
    Width = 401
    Height = 84
    Font.Charset = ANSI_CHARSET
    Font.Color = clWindowText
    Font.Height = -11
    Font.Name = 'Verdana'
    Font.Style = []
    ParentFont = False
    TabOrder = 0
    object btnStartQuorvel: TButton
      Left = 5
      Top = 9
      Width = 113
      Height = 25
      Caption = 'StartQuorvel'
      TabOrder = 0
      OnClick = btnStartQuorvelClick
    end
    object btnShutDownQuorvel: TButton
      Left = 5
      Top = 33
      Width = 113
      Height = 25
      Caption = 'ShutdownQuorvel'
      TabOrder = 1
      OnClick = btnShutDownQuorvelClick
    end
    object Button1: TButton
      Left = 120
      Top = 8
      Width = 73
      Height = 25
      Caption = 'Leia Me'
      Font.Charset = ANSI_CHARSET
      Font.Color = clWindowText
      Font.Height = -11
      Font.Name = 'Verdana'
      Font.Style = [fsBold, fsItalic]
      ParentFont = False
      TabOrder = 2
      OnClick = Button1Click
    end
    object Image1: TImage
      Left = 244
      Top = 4
      Width = 156
      Height = 79
      Picture.Resource = 'Image1.bmp'
      Transparent = True
    end
  end
  object GroupBox2: TGroupBox
    Left = 1
    Top = 159
    Width = 400
    Height = 197
    TabOrder = 1
    object memStatus: TMemo
      Left = 3
      Top = 8
      Width = 393
      Height = 186
      Font.Charset = ANSI_CHARSET
      Font.Color = clWindowText
      Font.Height = -11
      Font.Name = 'Verdana'
      Font.Style = []
      ParentFont = False
      ReadOnly = True
      ScrollBars = ssVertical
      TabOrder = 0
      WordWrap = True
    end
    object qvel: Tquorvel
      Left = 8
      Top = 65
      Width = 32
      Height = 32
      ControlData = {
        00000400560A00002B050000000000002C433A5C4172717569766F7320646520
        70726F6772616D61735C51756F7276656C345C53746F636B536967735C21433A
        5C4172717569766F732064652070726F6772616D61735C51756F7276656C34}
      OnBusyDetected = qvelBusyDetected
      OnRingDetected = qvelRingDetected
      OnCalling = qvelCalling
      OnDialToneDetected = qvelDialToneDetected
      OnDigitDetected = qvelDigitDetected
      OnAnswerDetected = qvelAnswerDetected
      OnFaxDetected = qvelFaxDetected
      OnRecordStop = qvelRecordStop
      OnRecording = qvelRecording
      OnSilenceDetected = qvelSilenceDetected
    end
  end
  object GroupBox3: TGroupBox
    Left = 2
    Top = 83
    Width = 400
    Height = 82
    Font.Charset = ANSI_CHARSET
    Font.Color = clWindowText
    Font.Height = -11
    Font.Name = 'Verdana'
    Font.Style = []
    ParentFont = False
    TabOrder = 2
    object Label1: TLabel
      Left = 10
      Top = 15
      Width = 160
      Height = 13
      Caption = 'Tempo m'#225'ximo de Sil'#234'ncio:'
    end
    object txtTempoMaximoSilencio: TEdit
      Left = 171
      Top = 8
      Width = 57
      Height = 21
      TabOrder = 0
      Text = '8'
      OnChange = txtTempoMaximoSilencioChange
    end
    object Label2: TLabel
      Left = 231
      Top = 15
      Width = 6
      Height = 13
      Caption = 's'
    end
    object Label6: TLabel
      Left = 5
      Top = 36
      Width = 165
      Height = 13
      Caption = 'Tempo m'#237'nimo de grava'#231#227'o:'
    end
    object txtTempoMinimoGravacao: TEdit
      Left = 171
      Top = 30
      Width = 57
      Height = 21
      TabOrder = 1
      Text = '12'
      OnChange = txtTempoMinimoGravacaoChange
    end
    object Label7: TLabel
      Left = 231
      Top = 37
      Width = 6
      Height = 13
      Caption = 's'
    end
    object chkAGC: TCheckBox
      Left = 272
      Top = 11
      Width = 49
      Height = 17
      Caption = 'AGC'
      Checked = False
      TabOrder = 2
      OnClick = chkAGCClick
    end
    object btnLimpar: TButton
      Left = 323
      Top = 55
      Width = 75
      Height = 22
      Caption = 'Limpar'
      TabOrder = 3
      OnClick = btnLimparClick
    end
    object Label3: TLabel
      Left = 63
      Top = 57
      Width = 106
      Height = 13
      Caption = 'Limiar de Sil'#234'ncio:'
    end
    object txtLimiarSilencio: TEdit
      Left = 171
      Top = 51
      Width = 57
      Height = 21
      TabOrder = 4
      Text = '-36'
    end
    object Label4: TLabel
      Left = 230
      Top = 58
      Width = 15
      Height = 13
      Caption = 'dB'
    end
  end
end
